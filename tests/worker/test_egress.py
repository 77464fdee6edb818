"""The worker behind locked-down egress: its relay connection through a real
forward proxy (tinyproxy, CONNECT with Basic credentials, also behind TLS as
an https:// proxy) and over go-libp2p's WebSocket transport (/ws, and /wss
with a certificate of the test's CA), carrying psql and kubectl sessions."""

import os
import re
import shutil
import subprocess
import sys
import urllib.request

import pytest

from egress_peers import OPENSSL, SOCAT, TINYPROXY, CertAuthority, TlsFront, Tinyproxy, free_port, proxy_env, relay_env
from harness import RELAY_BIN, TOKEN, Relay, eventually, psql, worker_command

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "kube"))
import kube_peers  # noqa: E402

pytestmark = pytest.mark.skipif(
    worker_command() is None or not os.path.exists(RELAY_BIN) or not TINYPROXY or not OPENSSL,
    reason="needs the worker binary, the Go test relay (scripts/setup-peers.sh), tinyproxy and openssl "
           "(scripts/install-deps.sh)")

KUBECTL = shutil.which("kubectl")
PASSWORD = "s3cret.Pass_9"


@pytest.fixture(scope="module")
def ca(tmp_path_factory):
    return CertAuthority(str(tmp_path_factory.mktemp("ca")))


@pytest.fixture
def peers():
    """Starts relays and proxies for one test and stops them at its end."""
    started = []

    def start(kind, *a, **kw):
        p = kind(*a, **kw)
        started.append(p)
        return p

    yield start
    for p in reversed(started):
        (p.close if hasattr(p, "close") else p.stop)()


def relay_port(relay):
    return relay.ports["relayPort"]


def up_args(relay, *extra):
    return ["--worker-token", TOKEN, "--relay-url", relay.connect_url] + list(extra)


def get(addr, path):
    with urllib.request.urlopen(f"http://{addr}{path}", timeout=10) as r:
        return r.read().decode()


def worker_env(ca, proxy_url="", no_proxy="", **extra):
    env = proxy_env(proxy_url, no_proxy)
    env.update(SSL_CERT_FILE=ca.ca_cert, VX_LOG="debug", **extra)
    return env


def serving(worker, relay):
    """Waits until the worker serves and the relay has seen its connection
    (the worker logs that it serves a moment before the relay sees it)."""
    worker.wait_for("started serving requests", timeout=30)
    eventually(lambda: any(e.startswith("connected ") for e in relay.state()["events"] or []), timeout=30)


ROUTES = [("tcp", True), ("ws", False), ("ws", True), ("wss", False), ("wss", True)]


@pytest.mark.parametrize("transport,via_proxy", ROUTES, ids=[f"{t}-{'proxy' if p else 'direct'}" for t, p in ROUTES])
def test_psql_through_the_relay(pg, ca, peers, workers, tmp_path, transport, via_proxy):
    relay = peers(Relay, env=relay_env(transport, ca))
    proxy = peers(Tinyproxy, str(tmp_path), [relay_port(relay)], password=PASSWORD) if via_proxy else None
    health = f"127.0.0.1:{free_port()}"
    w = workers(up_args(relay, "--postgres", "a=" + pg.conninfo(), "--health-address", health),
                worker_env(ca, proxy.url() if proxy else ""))
    serving(w, relay)
    assert psql(relay.pg_port, "select 6 * 7").stdout.strip() == "42"
    assert psql(relay.pg_port, "select count(*) from generate_series(1, 50000)").stdout.strip() == "50000"

    want_addr = {"tcp": r"/ip4/127\.0\.0\.1/tcp/\d+", "ws": r"/ip4/127\.0\.0\.1/tcp/\d+/ws",
                 "wss": r"/dns4/localhost/tcp/\d+/tls/ws"}[transport]
    route = f"through proxy http://127.0.0.1:{proxy.port}" if proxy else "direct"
    eventually(lambda: get(health, "/readyz").startswith("ok\n"))
    assert re.fullmatch(rf"ok\nrelay \w+ at {want_addr} over {transport}, {re.escape(route)}",
                        get(health, "/readyz")), get(health, "/readyz")
    metrics = get(health, "/metrics")
    info = re.findall(r'^vx_worker_relay_connection_info\{(.*)\} 1$', metrics, re.M)
    assert len(info) == 1, metrics
    assert f'transport="{transport}"' in info[0] and f'proxy="{"yes" if proxy else "no"}"' in info[0]
    assert "vx_worker_relay_connected 1" in metrics
    if proxy:
        assert proxy.tunnels_to(relay_port(relay)) >= 1, proxy.log()
    assert "s3cret" not in w.log()


@pytest.mark.skipif(not KUBECTL, reason="kubectl not installed")
@pytest.mark.parametrize("transport,via_proxy", [("ws", False), ("wss", False), ("ws", True), ("wss", True)])
def test_kubectl_through_the_relay(ca, peers, tmp_path, transport, via_proxy):
    if not os.path.exists(kube_peers.RELAY_BIN) or not os.path.exists(kube_peers.APISERVER_BIN):
        pytest.skip("the Kubernetes test peers are not built (scripts/setup-peers.sh)")
    standin = peers(kube_peers.StandIn, str(tmp_path / "apiserver"), namespaces=["default", "egress"])
    home = str(tmp_path / "home")
    standin.write_kubeconfig(home)
    relay = peers(kube_peers.KubeRelay, env=relay_env(transport, ca))
    port = int(re.search(r"/tcp/(\d+)", relay.ports["relayAddrs"][0]).group(1))
    proxy = peers(Tinyproxy, str(tmp_path), [port], password=PASSWORD) if via_proxy else None
    w = kube_peers.Worker(relay, ["--k8s-cluster-name", "c1", "--k8s-runtime", "development"],
                          env=dict(worker_env(ca, proxy.url() if proxy else ""), HOME=home))
    try:
        w.wait_for("started serving requests", timeout=30)
        kc = relay.kubeconfig(str(tmp_path / "relay.kubeconfig"))
        out = subprocess.run([KUBECTL, "--kubeconfig", kc, "get", "namespaces", "-o", "name"], capture_output=True,
                             text=True, timeout=60)
        assert out.returncode == 0, out.stderr + w.log()
        assert out.stdout.split() == ["namespace/default", "namespace/egress"]
        if proxy:
            assert proxy.tunnels_to(port) >= 1
        suffix = {"ws": "/ws", "wss": "/tls/ws"}[transport]
        assert re.search(rf"host\.addrs:\[/\w+/[\w.]+/tcp/{port}{suffix}\]", w.log()), w.log()
    finally:
        w.stop()


FAILURES = [
    # (what, proxy settings, message in the log)
    ("wrong password", dict(password="wrong"), r"proxy http://127\.0\.0\.1:\d+ refused the credentials of the proxy "
                                               r"URL \((401|407)[^)]*\)"),
    ("no credentials", dict(user=""), r"proxy http://127\.0\.0\.1:\d+ asks for credentials and the proxy URL has "
                                      r"none \((401|407)[^)]*\)"),
    ("port not allowed", dict(other_port=True), r"proxy http://127\.0\.0\.1:\d+ refused CONNECT 127\.0\.0\.1:\d+: "
                                                r"403"),
    ("proxy down", dict(down=True), r"connecting to proxy http://127\.0\.0\.1:\d+: Connection refused"),
    ("relay down behind the proxy", dict(relay_down=True), r"proxy http://127\.0\.0\.1:\d+ refused CONNECT "
                                                           r"127\.0\.0\.1:\d+: 5\d\d"),
]


@pytest.mark.parametrize("what,how,message", FAILURES, ids=[f[0] for f in FAILURES])
def test_proxy_failures_name_the_proxy_and_retry(ca, peers, workers, tmp_path, what, how, message):
    relay = peers(Relay, env=relay_env("tcp"))
    allowed = [free_port()] if how.get("other_port") else [relay_port(relay)]
    proxy = peers(Tinyproxy, str(tmp_path), allowed, password=PASSWORD)
    url = proxy.url(user=how.get("user"), password=how.get("password"))
    if how.get("down"):
        proxy.stop()
    if how.get("relay_down"):
        relay.stop_relay()
    w = workers(up_args(relay), worker_env(ca, url))
    w.wait_for(message, timeout=20)
    # The Fibonacci loop goes on: the second attempt fails the same way.
    w.wait_for("attempt 2, restarts: 0", timeout=20)
    w.wait_for(message, timeout=20, count=2)
    assert "wrong" not in w.log() and "s3cret" not in w.log()


def test_no_proxy_exempts_the_relay(ca, peers, workers):
    relay = peers(Relay, env=relay_env("ws"))
    dead = f"http://127.0.0.1:{free_port()}"
    w = workers(up_args(relay), worker_env(ca, dead, no_proxy="localhost,127.0.0.0/8"))
    w.wait_for("started serving requests", timeout=30)
    assert "proxy" not in w.log().replace("k8s-dev-cluster-to-proxy-to", "")


@pytest.mark.skipif(not SOCAT, reason="socat not installed")
def test_https_proxy_is_spoken_to_over_tls(pg, ca, peers, workers, tmp_path):
    relay = peers(Relay, env=relay_env("tcp"))
    proxy = peers(Tinyproxy, str(tmp_path), [relay_port(relay)], password=PASSWORD)
    front = peers(TlsFront, ca, proxy.port)
    url = proxy.url(scheme="https", port=front.port).replace("127.0.0.1", "localhost")
    w = workers(up_args(relay, "--postgres", "a=" + pg.conninfo()), worker_env(ca, url))
    serving(w, relay)
    assert psql(relay.pg_port, "select 6 * 7").stdout.strip() == "42"
    assert proxy.tunnels_to(relay_port(relay)) >= 1
    # Without the test CA the proxy's certificate is refused.
    w.stop()
    env = worker_env(ca, url)
    env["SSL_CERT_FILE"] = os.path.join(str(tmp_path), "empty.pem")
    open(env["SSL_CERT_FILE"], "w").close()
    w = workers(up_args(relay), env)
    w.wait_for(r"proxy https://localhost:\d+: tls to localhost: tls: certificate", timeout=20)


def test_wss_certificate_must_name_the_host(tmp_path, peers, workers):
    # A certificate for "localhost" only, dialled by address.
    ca = CertAuthority(str(tmp_path), names=("localhost",), ips=())
    relay = peers(Relay, env=relay_env("wss", ca, RELAY_WSS_HOST="127.0.0.1"))
    w = workers(up_args(relay), worker_env(ca))
    w.wait_for(r"tls to 127\.0\.0\.1: tls: certificate: .*(mismatch|IP address)", timeout=20)
    w.wait_for("attempt 2, restarts: 0", timeout=20)


def test_unsupported_transport_first_is_skipped(ca, peers, workers):
    relay = peers(Relay, env=relay_env("ws", RELAY_OFFER_FIRST="/ip4/127.0.0.1/udp/9/quic-v1"))
    w = workers(up_args(relay), worker_env(ca))
    w.wait_for("started serving requests", timeout=30)
    assert w.count(r"skipping /ip4/127\.0\.0\.1/udp/9/quic-v1: transport quic-v1 is not supported") == 1, w.log()
