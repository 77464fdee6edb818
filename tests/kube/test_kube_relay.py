"""The worker's Kubernetes relay end to end: the stand-in API server, the
go-libp2p test relay, `vx worker up`, and the real kubectl."""

import os
import shutil
import socket
import subprocess
import threading
import time
import urllib.error
import urllib.request

import pytest

from kube_peers import APISERVER_BIN, RELAY_BIN, KubeRelay, StandIn, Worker, can_unshare, in_cluster_prefix, worker_command
from procs import until

pytestmark = pytest.mark.skipif(
    not (os.path.exists(APISERVER_BIN) and os.path.exists(RELAY_BIN)) or worker_command() is None,
    reason="test peers not built (scripts/setup-peers.sh) or no worker binary (VX_BIN / VX_WORKER_DRIVER)")

KUBECTL = shutil.which("kubectl")


@pytest.fixture
def relay():
    r = KubeRelay(inject=["Impersonate-User: alice@example.com", "Impersonate-Group: admins"])
    yield r
    r.close()


@pytest.fixture
def peers(tmp_path):
    started = []

    def start(**kw):
        s = StandIn(str(tmp_path / f"apiserver{len(started)}"), **kw)
        started.append(s)
        return s

    yield start
    for s in started:
        s.close()


@pytest.fixture
def workers():
    started = []

    def start(*a, **kw):
        w = Worker(*a, **kw)
        started.append(w)
        return w

    yield start
    for w in started:
        w.stop()


def write_kubeconfig(home, standin, exec_script=None):
    """~/.kube/config whose current context points nowhere, and a "minikube"
    context (client certificate) plus a "tokenctx" context (exec plug-in) at
    the stand-in."""
    os.makedirs(os.path.join(home, ".kube"), exist_ok=True)
    exec_user = ""
    if exec_script:
        exec_user = f"""- name: exec-user
  user:
    exec:
      apiVersion: client.authentication.k8s.io/v1
      command: {exec_script}
      args: ["--flag"]
      env: [{{name: PLUGIN_TOKEN, value: exec-token}}]
      interactiveMode: Never
"""
    with open(os.path.join(home, ".kube", "config"), "w") as f:
        f.write(f"""apiVersion: v1
kind: Config
current-context: elsewhere
clusters:
- name: nowhere
  cluster: {{server: "https://127.0.0.1:1"}}
- name: standin
  cluster:
    server: {standin.url}
    certificate-authority: ../{os.path.relpath(standin.ca_file, home)}
    tls-server-name: kubernetes.default.svc
- name: misnamed
  cluster:
    server: {standin.url}
    certificate-authority: {standin.ca_file}
    tls-server-name: elsewhere.example
users:
- name: cert-user
  user:
    client-certificate: {standin.client_cert}
    client-key: {standin.client_key}
{exec_user}contexts:
- name: elsewhere
  context: {{cluster: nowhere, user: cert-user}}
- name: minikube
  context: {{cluster: standin, user: cert-user}}
- name: tokenctx
  context: {{cluster: standin, user: exec-user}}
- name: misnamed
  context: {{cluster: misnamed, user: cert-user}}
""")


def raw_request(port, text, timeout=10):
    """Sends one request over a fresh connection (one stream) and returns the response."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(text.encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
            if b"\r\n\r\n" in data:
                head, _, body = data.partition(b"\r\n\r\n")
                length = [l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")]
                if length and len(body) >= int(length[0].split(b":")[1]):
                    break
        return data.decode(errors="replace")


def get(path, headers=()):
    extra = "".join(f"{h}\r\n" for h in headers)
    return f"GET {path} HTTP/1.1\r\nHost: kubernetes\r\nConnection: close\r\n{extra}\r\n"


def started(worker):
    worker.wait_for("starting Kubernetes protocol HTTP listener")
    worker.wait_for("starting Kubernetes protocol SPDY listener")


def records_for(standin, path):
    return [r for r in standin.records() if r["path"] == path]


@pytest.mark.skipif(not KUBECTL, reason="kubectl not installed")
def test_standin_speaks_kubernetes_to_kubectl(tmp_path, peers):
    standin = peers(tokens=["kubectl-token"], namespaces=["default", "kube-system", "team-a"])
    kc = tmp_path / "kubeconfig"
    kc.write_text(f"""apiVersion: v1
kind: Config
current-context: token
clusters:
- name: s
  cluster: {{server: "{standin.url}", certificate-authority: "{standin.ca_file}"}}
users:
- name: token
  user: {{token: kubectl-token}}
- name: cert
  user: {{client-certificate: "{standin.client_cert}", client-key: "{standin.client_key}"}}
- name: wrong
  user: {{token: nope}}
contexts:
- {{name: token, context: {{cluster: s, user: token}}}}
- {{name: cert, context: {{cluster: s, user: cert}}}}
- {{name: wrong, context: {{cluster: s, user: wrong}}}}
""")

    def kubectl(*args, check=True):
        r = subprocess.run([KUBECTL, "--kubeconfig", str(kc), *args], capture_output=True, text=True, timeout=60)
        assert not check or r.returncode == 0, r.stderr
        return r

    table = kubectl("get", "namespaces", "--chunk-size=2").stdout.split("\n")
    assert table[0].split() == ["NAME", "STATUS", "AGE"] and [l.split()[0] for l in table[1:4]] == \
        ["default", "kube-system", "team-a"]
    assert kubectl("--context", "cert", "get", "ns", "team-a", "-o", "jsonpath={.status.phase}").stdout == "Active"
    assert "Server Version: v1.32.0" in kubectl("version").stdout
    assert "Unauthorized" in kubectl("--context", "wrong", "get", "ns", check=False).stderr
    watch = subprocess.run(["timeout", "2", KUBECTL, "--kubeconfig", str(kc), "get", "ns", "--watch", "-o", "name"],
                           capture_output=True, text=True)
    assert watch.stdout.split()[:4] == ["namespace/default", "namespace/kube-system", "namespace/team-a",
                                        "namespace/default"]
    users = {(r["path"], r["user"]) for r in standin.records()}
    assert ("/api/v1/namespaces/team-a", "cert-user") in users and ("/version", "token-user") in users


def test_development_mode_named_context_paging_and_kubectl(tmp_path, relay, peers, workers):
    names = [f"ns-{i:04d}" for i in range(1203)]  # three pages of 500
    standin = peers(namespaces=names)
    home = str(tmp_path / "home")
    write_kubeconfig(home, standin)
    w = workers(relay, ["--k8s-cluster-name", "c1", "--k8s-runtime", "development"], env={"HOME": home})
    started(w)
    assert w.count(r"proxying request to minikube$") == 2, w.log()
    assert relay.state()["registrations"][0]["clusters"] == [{"name": "c1", "namespaces": names}]
    listing = records_for(standin, "/api/v1/namespaces")
    assert [("continue=" in r["query"]) for r in listing] == [False, True, True]
    assert all(r["user"] == "cert-user" and r["authorization"] == "" for r in listing)

    if KUBECTL:
        kc = relay.kubeconfig(str(tmp_path / "relay.kubeconfig"))
        standin.clear()
        out = subprocess.run([KUBECTL, "--kubeconfig", kc, "get", "namespaces", "-o", "name"],
                             capture_output=True, text=True, timeout=60)
        assert out.returncode == 0, out.stderr + w.log()
        assert out.stdout.split() == [f"namespace/{n}" for n in names]
        out = subprocess.run([KUBECTL, "--kubeconfig", kc, "version", "-o", "json"], capture_output=True, text=True,
                             timeout=60)
        assert out.returncode == 0 and "v1.32.0" in out.stdout, out.stderr
        # The relay's identity headers reach the API server unchanged.
        recs = records_for(standin, "/api/v1/namespaces")
        assert recs and all(r["impersonateUser"] == "alice@example.com" and r["impersonateGroups"] == ["admins"]
                            for r in recs)


@pytest.mark.skipif(not KUBECTL, reason="kubectl not installed")
def test_kubectl_exec_through_the_spdy_listener(tmp_path, relay, peers, workers):
    standin = peers()
    home = str(tmp_path / "home")
    write_kubeconfig(home, standin)
    w = workers(relay, ["--k8s-cluster-name", "c1", "--k8s-runtime", "development"],
                env={"HOME": home, "VX_LOG": "debug"})
    started(w)
    kc = relay.kubeconfig(str(tmp_path / "relay.kubeconfig"))
    out = subprocess.run([KUBECTL, "--kubeconfig", kc, "exec", "-i", "p", "--", "cat"], input="through the worker\n",
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr + w.log()
    assert out.stdout == "through the worker\n"
    # The upgrade went over "/libp2p-spdy", the pod lookup before it over "/libp2p-http".
    w.wait_for(r"spdy request received.*requestUri.*/api/v1/namespaces/default/pods/p/exec\?command=cat")
    assert w.count(r"http request received.*requestUri.*/api/v1/namespaces/default/pods/p\s*$") == 1, w.log()


@pytest.mark.skipif(not KUBECTL, reason="kubectl not installed")
def test_kubectl_watch_streams_through_the_worker(tmp_path, relay, peers, workers):
    standin = peers(namespaces=["default", "team-a"])
    home = str(tmp_path / "home")
    write_kubeconfig(home, standin)
    w = workers(relay, ["--k8s-cluster-name", "c1", "--k8s-runtime", "development"], env={"HOME": home})
    started(w)
    kc = relay.kubeconfig(str(tmp_path / "relay.kubeconfig"))
    watch = subprocess.Popen([KUBECTL, "--kubeconfig", kc, "get", "ns", "--watch", "-o", "name"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    guard = threading.Timer(30, watch.kill)  # a stalled stream fails instead of hanging
    guard.start()
    try:
        # The list, then events that the stand-in sends every 100 ms on the open
        # response: they only arrive if every piece is passed on at once.
        lines = [watch.stdout.readline().strip() for _ in range(6)]
    finally:
        guard.cancel()
        watch.kill()
        watch.wait()
    assert lines == ["namespace/default", "namespace/team-a",  # kubectl's list
                     "namespace/default", "namespace/team-a",  # the watch's ADDED events
                     "namespace/default", "namespace/default"]  # MODIFIED, one by one
    watches = [r for r in standin.records() if "watch=true" in r["query"]]
    assert len(watches) == 1


def test_exec_plugin_token_on_http_only(tmp_path, relay, peers, workers):
    standin = peers(tokens=["exec-token"])
    plugin = tmp_path / "plugin.sh"
    plugin.write_text("""#!/bin/sh
[ "$1" = "--flag" ] || exit 3
echo "$KUBERNETES_EXEC_INFO" | grep -q '"interactive":false' || exit 4
printf '{"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"token":"%s"}}' "$PLUGIN_TOKEN"
""")
    plugin.chmod(0o755)
    home = str(tmp_path / "home")
    write_kubeconfig(home, standin, exec_script=str(plugin))
    w = workers(relay, ["--k8s-cluster-name", "c1", "--k8s-runtime", "development",
                        "--k8s-dev-cluster-to-proxy-to", "tokenctx"], env={"HOME": home})
    started(w)
    assert w.count(r"proxying request to tokenctx$") == 2
    standin.clear()
    assert " 200 " in raw_request(relay.ports["rawHttp"], get("/api/v1/namespaces/default"))
    assert " 401 " in raw_request(relay.ports["rawSpdy"], get("/api/v1/namespaces/default"))
    assert [r["authorization"] for r in records_for(standin, "/api/v1/namespaces/default")] == \
        ["Bearer exec-token", ""]


@pytest.mark.skipif(not can_unshare(), reason="needs root and mount namespaces to stand in a pod's service account")
def test_in_cluster_token_on_http_not_spdy(tmp_path, relay, peers, workers):
    standin = peers(tokens=["sa-token-1", "sa-token-2", "relay-token"])
    sa = tmp_path / "sa"
    sa.mkdir()
    shutil.copy(standin.ca_file, sa / "ca.crt")
    (sa / "token").write_text("sa-token-1\n")
    env = {"KUBERNETES_SERVICE_HOST": "127.0.0.1", "KUBERNETES_SERVICE_PORT": str(standin.port)}
    w = workers(relay, ["--k8s-cluster-name", "incluster"], env=env, prefix=in_cluster_prefix(str(sa)))
    started(w)
    assert w.count("proxying request to") == 0
    assert relay.state()["registrations"][0]["clusters"][0]["name"] == "incluster"
    standin.clear()

    path = "/api/v1/namespaces/default"
    imp = ["Impersonate-User: bob", "Impersonate-Group: g1", "Impersonate-Group: g2"]
    assert " 200 " in raw_request(relay.ports["rawHttp"], get(path, imp))
    assert " 401 " in raw_request(relay.ports["rawSpdy"], get(path, imp))
    assert " 200 " in raw_request(relay.ports["rawSpdy"], get(path, ["Authorization: Bearer relay-token"]))
    (sa / "token.new").write_text("sa-token-2")
    os.rename(sa / "token.new", sa / "token")  # a rotation replaces the file
    assert " 200 " in raw_request(relay.ports["rawHttp"], get(path))
    recs = records_for(standin, path)
    assert [r["authorization"] for r in recs] == ["Bearer sa-token-1", "", "Bearer relay-token", "Bearer sa-token-2"]
    assert recs[0]["impersonateUser"] == "bob" and recs[0]["impersonateGroups"] == ["g1", "g2"]
    assert recs[1]["impersonateUser"] == "bob" and recs[1]["impersonateGroups"] == ["g1", "g2"]


def upgrade(port, path="/api/v1/namespaces/default/pods/p/exec?command=sh&stdin=true"):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall((f"POST {path} HTTP/1.1\r\nHost: kubernetes\r\nConnection: Upgrade\r\nUpgrade: SPDY/3.1\r\n"
               "X-Stream-Protocol-Version: v4.channel.k8s.io\r\nContent-Length: 0\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(1)
        assert chunk, "connection closed before the upgrade answer"
        head += chunk
    return s, head.decode()


def test_upgrade_passes_bytes_both_ways_and_is_cut_by_restart(tmp_path, relay, peers, workers):
    standin = peers()
    home = str(tmp_path / "home")
    write_kubeconfig(home, standin)
    w = workers(relay, ["--k8s-cluster-name", "c1", "--k8s-runtime", "development"], env={"HOME": home})
    started(w)
    s, head = upgrade(relay.ports["http"])
    assert head.startswith("HTTP/1.1 101") and "Upgrade: SPDY/3.1" in head, head + relay.log() + w.log()
    for payload in (b"ping", b"x" * 200000):
        s.sendall(payload)
        got = b""
        while len(got) < len(payload):
            chunk = s.recv(65536)
            assert chunk
            got += chunk
        assert got == payload
    relay.disconnect()
    w.wait_for("relay server connection closed, restarting worker")
    s.settimeout(20)
    try:
        assert s.recv(10) == b""
    except ConnectionResetError:
        pass
    s.close()
    w.wait_for(r"attempt 1, restarts: 1")
    w.wait_for("starting Kubernetes protocol HTTP listener", count=2)
    try:
        answer = raw_request(relay.ports["rawHttp"], get("/api/v1/namespaces/default"))
    except ConnectionResetError:
        answer = ""
    assert " 200 " in answer, relay.log() + w.log()


def test_unreachable_api_server_gives_502_and_listener_goes_on(tmp_path, relay, peers, workers):
    standin = peers()
    home = str(tmp_path / "home")
    write_kubeconfig(home, standin)
    w = workers(relay, ["--k8s-cluster-name", "c1", "--k8s-runtime", "development"], env={"HOME": home})
    started(w)
    standin.close()
    for port in (relay.ports["rawHttp"], relay.ports["rawHttp"], relay.ports["rawSpdy"]):
        assert raw_request(port, get("/api/v1/namespaces")).startswith("HTTP/1.1 502 Bad Gateway")
    assert w.proc.poll() is None
    assert w.count("restarting worker") == 0, w.log()


def test_no_cluster_name_means_no_listing_and_no_listeners(relay, peers, workers):
    standin = peers()
    w = workers(relay, [], env={"KUBERNETES_SERVICE_HOST": "127.0.0.1", "KUBERNETES_SERVICE_PORT": str(standin.port)})
    w.wait_for("started serving requests")
    assert relay.state()["registrations"][0]["clusters"] == []
    time.sleep(0.5)  # give listeners that must not start a chance to log
    assert w.count("starting Kubernetes protocol") == 0 and w.count("proxying request to") == 0, w.log()
    assert standin.records() == []
    # The worker does not speak "/libp2p-http": the relay's stream is refused.
    try:
        answer = raw_request(relay.ports["rawHttp"], get("/version"))
    except ConnectionResetError:
        answer = ""
    assert answer == ""


@pytest.mark.parametrize("case", ["forbidden", "unknown-runtime", "empty-dev-context", "missing-context",
                                  "wrong-server-name"])
def test_start_failures_end_the_command(tmp_path, relay, peers, workers, case):
    standin = peers(forbid_list=(case == "forbidden"))
    home = str(tmp_path / "home")
    write_kubeconfig(home, standin)
    args = {"forbidden": ["--k8s-runtime", "development"],
            "unknown-runtime": ["--k8s-runtime", "production"],
            "empty-dev-context": ["--k8s-runtime", "development", "--k8s-dev-cluster-to-proxy-to", ""],
            "missing-context": ["--k8s-runtime", "development", "--k8s-dev-cluster-to-proxy-to", "absent"],
            "wrong-server-name": ["--k8s-runtime", "development", "--k8s-dev-cluster-to-proxy-to", "misnamed"]}[case]
    expect = {"forbidden": 'namespaces is forbidden: User "cert-user" cannot list resource "namespaces"',
              "unknown-runtime": "invalid k8s-runtime \"production\"",
              "empty-dev-context": "k8s-dev-cluster-to-proxy-to must be supplied, this will be different to your "
                                   "k8s-cluster-name and should probably be 'minikube'",
              "missing-context": "context was not found for specified context: absent",
              "wrong-server-name": "tls: failed to verify certificate"}[case]
    w = workers(relay, ["--k8s-cluster-name", "c1"] + args, env={"HOME": home})
    assert w.finish() == 1
    assert expect in w.log(), w.log()
    assert relay.state()["registrations"] == []


def test_metrics_count_kubernetes_streams_and_answers(tmp_path, relay, peers, workers):
    """--health-address: streams, bytes and answers of both Kubernetes
    listeners, read with the Prometheus client library's parser."""
    from prometheus_client.parser import text_string_to_metric_families

    standin = peers()
    home = str(tmp_path / "home")
    write_kubeconfig(home, standin)
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        addr = "127.0.0.1:%d" % probe.getsockname()[1]
    w = workers(relay, ["--k8s-cluster-name", "c1", "--k8s-runtime", "development", "--health-address", addr],
                env={"HOME": home})
    started(w)

    def samples():
        with urllib.request.urlopen(f"http://{addr}/metrics", timeout=10) as r:
            text = r.read().decode()
        return {(s.name, tuple(sorted(s.labels.items()))): s.value
                for fam in text_string_to_metric_families(text) for s in fam.samples}

    def value(name, **labels):
        return samples()[(name, tuple(sorted(labels.items())))]

    def ready():
        try:
            with urllib.request.urlopen(f"http://{addr}/readyz", timeout=10) as r:
                return r.status == 200
        except urllib.error.HTTPError:
            return False

    until(ready, "the worker to be ready")
    assert " 200 " in raw_request(relay.ports["rawHttp"], get("/api/v1/namespaces/default"))
    assert " 200 " in raw_request(relay.ports["rawSpdy"], get("/api/v1/namespaces/default"))
    s, head = upgrade(relay.ports["http"])
    assert head.startswith("HTTP/1.1 101"), head
    assert value("vx_worker_streams_active", protocol="spdy") == 1
    s.close()
    until(lambda: value("vx_worker_streams_active", protocol="spdy") == 0, "the upgraded stream to end")
    until(lambda: value("vx_worker_streams_active", protocol="http") == 0, "the plain stream to end")
    m = samples()
    k8s = "vx_worker_kubernetes_requests_total"
    assert m[(k8s, (("code", "2xx"), ("protocol", "http")))] == 1
    assert m[(k8s, (("code", "2xx"), ("protocol", "spdy")))] == 1
    assert m[(k8s, (("code", "1xx"), ("protocol", "spdy")))] == 1
    assert m[(k8s, (("code", "5xx"), ("protocol", "http")))] == 0
    assert m[("vx_worker_streams_total", (("protocol", "http"),))] == 1
    assert m[("vx_worker_streams_total", (("protocol", "spdy"),))] == 2
    for protocol in ("http", "spdy"):
        for direction in ("to_target", "to_relay"):
            assert m[("vx_worker_relayed_bytes_total", (("direction", direction), ("protocol", protocol)))] > 0
    assert m[("vx_worker_streams_total", (("protocol", "pg"),))] == 0
