"""`vx kube` against the cloud API stand-in, with the real kubectl as the
other reader and writer of the kubeconfig and as the caller of the
credential plug-in."""
import base64
import json
import os
import shutil
import subprocess
import tempfile

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

from kubeapi import KubeAPI

KUBECTL = "/usr/bin/kubectl"

USER_KUBECONFIG = """\
apiVersion: v1
kind: Config
current-context: mine
preferences: {}
extensions:
- name: my-tool
  extension:
    version: "1.20"
clusters:
- name: mine
  cluster:
    server: https://mine.example:6443
    x-my-key: "0123"
users:
- name: me
  user:
    token: my-token
contexts:
- name: mine
  context:
    cluster: mine
    user: me
    namespace: "007"
"""


def _clusters(*slugs):
    return [{"id": "id-" + s, "slug": s, "namespaces": ["default"], "status": "online"} for s in slugs]


def _kubectl(ws, *args, env=None, check=True):
    if not os.path.exists(KUBECTL):
        pytest.skip("kubectl is not installed at " + KUBECTL)
    e = dict(ws.env, KUBECONFIG=ws.kubeconfig, **(env or {}))
    r = subprocess.run([KUBECTL, *args], env=e, capture_output=True, text=True, timeout=60)
    if check and r.returncode != 0:
        raise AssertionError("kubectl %s failed:\n%s\n%s" % (" ".join(args), r.stdout, r.stderr))
    return r


def _names(doc, kind):
    return [e["name"] for e in doc.get(kind) or []]


def _view(ws):
    return json.loads(_kubectl(ws, "config", "view", "-o", "json", "--raw").stdout)


def test_credentials_print_a_fresh_certificate_for_a_fresh_key(workstation):
    ws = workstation
    docs = []
    for _ in range(2):
        r = ws.run("kube", "credentials")
        lines = r.stdout.splitlines()
        assert len(lines) == 1 and r.stdout.endswith("\n")
        docs.append(json.loads(lines[0]))
    for doc in docs:
        assert list(doc) == ["apiVersion", "kind", "status"]
        assert doc["apiVersion"] == "client.authentication.k8s.io/v1"
        assert doc["kind"] == "ExecCredential"
        cert = x509.load_pem_x509_certificate(doc["status"]["clientCertificateData"].encode())
        key = serialization.load_pem_private_key(doc["status"]["clientKeyData"].encode(), None)
        assert doc["status"]["clientKeyData"].startswith("-----BEGIN EC PRIVATE KEY-----")
        assert isinstance(key, ec.EllipticCurvePrivateKey) and key.curve.name == "secp256r1"
        assert cert.public_key().public_numbers() == key.public_key().public_numbers()
        assert cert.issuer == ws.ca.cert.subject
    assert docs[0]["status"]["clientKeyData"] != docs[1]["status"]["clientKeyData"]
    # What the service saw: a PKCS #10 request with an empty subject, ECDSA SHA-256.
    # kubectl runs this before every command: one signing request per call, nothing else.
    signs = ws.api.requests()
    assert [(r["method"], r["path"]) for r in signs] == [("POST", "/v1/org/test-org/certificate")] * 2
    csr = x509.load_der_x509_csr(base64.b64decode(json.loads(signs[0]["body"])["csr"], validate=True))
    assert len(csr.subject) == 0
    assert csr.signature_algorithm_oid == x509.SignatureAlgorithmOID.ECDSA_WITH_SHA256
    assert csr.is_signature_valid


def test_config_update_keeps_user_entries_and_owns_one_set_per_cluster(workstation):
    ws = workstation
    os.makedirs(os.path.dirname(ws.kubeconfig))
    with open(ws.kubeconfig, "w") as f:
        f.write(USER_KUBECONFIG)
    ws.api.set_state(clusters=_clusters("prod", "dev"))
    for _ in range(2):
        r = ws.run("kube", "config", "update", "--server-address", "k8s.example.test:8443")
        assert "updated kubeconfig: " + ws.kubeconfig in r.stderr
    contexts = _kubectl(ws, "config", "get-contexts", "-o", "name").stdout.split()
    assert sorted(contexts) == sorted(["mine", "vx:prod:ReadOnly", "vx:prod:Admin", "vx:dev:ReadOnly",
                                       "vx:dev:Admin"])
    doc = _view(ws)
    assert doc["current-context"] == "mine"
    assert sorted(_names(doc, "users")) == sorted(["me", "vx:prod:velmora-readonly", "vx:prod:velmora-admin",
                                                   "vx:dev:velmora-readonly", "vx:dev:velmora-admin"])
    prod = next(c for c in doc["clusters"] if c["name"] == "vx:prod")["cluster"]
    assert prod["server"] == "https://prod.k8s.example.test:8443"
    assert base64.b64decode(prod["certificate-authority-data"]) == ws.ca.cert_pem
    admin = next(u for u in doc["users"] if u["name"] == "vx:prod:velmora-admin")["user"]
    assert admin["as"] == "velmora-admin"
    assert admin["exec"]["command"] == "vx" and admin["exec"]["args"] == ["kube", "credentials"]
    assert admin["exec"]["interactiveMode"] == "IfAvailable"
    mine = next(c for c in doc["contexts"] if c["name"] == "mine")["context"]
    assert mine["namespace"] == "007"  # still a string for kubectl
    with open(ws.kubeconfig) as f:
        text = f.read()
    assert 'x-my-key: "0123"' in text and 'version: "1.20"' in text and "name: my-tool" in text

    # The alias writes the same file.
    with open(ws.kubeconfig, "rb") as f:
        by_update = f.read()
    ws.run("kube", "update-kubeconfig", "--server-address", "k8s.example.test:8443")
    with open(ws.kubeconfig, "rb") as f:
        assert f.read() == by_update

    # A cluster that went away loses its entries.
    ws.api.set_state(clusters=_clusters("dev"))
    ws.run("kube", "update-kubeconfig", "--server-address", "k8s.example.test:8443")
    contexts = _kubectl(ws, "config", "get-contexts", "-o", "name").stdout.split()
    assert sorted(contexts) == sorted(["mine", "vx:dev:ReadOnly", "vx:dev:Admin"])

    # No clusters at all: the file stays byte for byte as it was.
    with open(ws.kubeconfig, "rb") as f:
        before = f.read()
    ws.api.set_state(clusters=[])
    r = ws.run("kube", "config", "update")
    assert "You do not have any clusters, kube config kept unchanged." in r.stderr
    with open(ws.kubeconfig, "rb") as f:
        assert f.read() == before


def test_config_update_writes_a_new_file_and_refuses_to_replace_a_broken_one(workstation):
    ws = workstation
    ws.api.set_state(clusters=_clusters("prod"))
    r = ws.run("kube", "config", "update")
    assert "error loading kubeconfig, proceeding trying to generate config anyway" in r.stderr
    assert os.stat(ws.kubeconfig).st_mode & 0o777 == 0o700
    assert not os.path.exists(ws.kubeconfig + ".lock")
    # Default server address: the relay host on port 8443.
    server = next(c for c in _view(ws)["clusters"] if c["name"] == "vx:prod")["cluster"]["server"]
    assert server.startswith("https://prod.") and server.endswith(":8443")

    broken = "contexts:\n- name: only\n  context:\n    cluster: c\n    user: u\n"
    with open(ws.kubeconfig, "w") as f:
        f.write(broken)
    r = ws.run("kube", "config", "update", check=False)
    assert r.returncode == 1
    assert "no users defined + no clusters defined" in r.stderr
    with open(ws.kubeconfig) as f:
        assert f.read() == broken


def test_ctx_switches_by_exact_name(workstation):
    ws = workstation
    os.makedirs(os.path.dirname(ws.kubeconfig))
    with open(ws.kubeconfig, "w") as f:
        f.write(USER_KUBECONFIG)
    ws.api.set_state(clusters=_clusters("prod"))
    ws.run("kube", "config", "update")
    r = ws.run("kube", "ctx", "vx:prod:Admin")
    assert "updated context" in r.stderr
    assert _kubectl(ws, "config", "current-context").stdout.strip() == "vx:prod:Admin"
    with open(ws.kubeconfig, "rb") as f:
        before = f.read()
    r = ws.run("kube", "ctx", "vx:prod:admin", check=False)
    assert r.returncode == 1 and "context not found: vx:prod:admin" in r.stderr
    with open(ws.kubeconfig, "rb") as f:
        assert f.read() == before


def test_cluster_list_prints_a_table(workstation):
    ws = workstation
    ws.api.set_state(clusters=[{"id": "c1", "slug": "prod", "namespaces": [], "status": "online"},
                               {"id": "c2", "slug": "dev", "namespaces": [], "status": "offline"}])
    out = ws.run("kube", "cluster", "list").stdout.splitlines()
    assert out[0].split() == ["ID", "SLUG", "STATUS"]
    assert [line.split() for line in out[1:]] == [["c1", "prod", "online"], ["c2", "dev", "offline"]]
    ws.api.set_state(clusters=[])
    r = ws.run("kube", "cluster", "list")
    assert r.stdout == "" and "You do not have any clusters in your org: test-org" in r.stderr


def test_cluster_list_as_json(workstation):
    import json
    ws = workstation
    clusters = [{"id": "c1", "slug": "prod", "namespaces": ["a"], "status": "online"},
                {"id": "c2", "slug": "dev", "namespaces": [], "status": "offline"}]
    ws.api.set_state(clusters=clusters)
    r = ws.run("kube", "cluster", "list", "-o", "json")
    assert json.loads(r.stdout) == [{k: c[k] for k in ("id", "slug", "status")} for c in clusters]
    ws.api.set_state(clusters=[])
    r = ws.run("kube", "cluster", "list", "--output=json")
    assert json.loads(r.stdout) == [] and r.stderr == ""


def _hosts_namespace_works():
    if shutil.which("unshare") is None:
        return False
    r = subprocess.run(["unshare", "-m", "true"], capture_output=True)
    return r.returncode == 0


def test_kubectl_uses_vx_as_its_credential_plugin(workstation):
    """kubectl calls `vx kube credentials` and sends the certificate to a
    TLS API server that only accepts certificates of the test CA, asking to
    impersonate the context's role."""
    ws = workstation
    if not os.path.exists(KUBECTL):
        pytest.skip("kubectl is not installed at " + KUBECTL)
    # kubectl must reach https://<slug>.<server-address>. With a private
    # mount namespace a hosts entry names the stand-in; without one the
    # cluster slug and address spell out 127.0.0.1.
    use_hosts = _hosts_namespace_works()
    slug, address_host = ("prod", "k8s.vx.test") if use_hosts else ("127", "0.0.1")
    kube = KubeAPI(ws.ca, sans=["%s.%s" % (slug, address_host), "127.0.0.1"]).start()
    try:
        ws.api.set_state(clusters=_clusters(slug))
        ws.run("kube", "config", "update", "--server-address", "%s:%d" % (address_host, kube.port))
        bindir = tempfile.mkdtemp()
        os.symlink(ws.vx, os.path.join(bindir, "vx"))
        env = {"PATH": bindir + os.pathsep + ws.env.get("PATH", "/usr/bin:/bin")}
        args = ["--context", "vx:%s:Admin" % slug, "get", "namespaces", "-o", "name"]
        if use_hosts:
            hosts = os.path.join(bindir, "hosts")
            with open("/etc/hosts") as src, open(hosts, "w") as dst:
                dst.write(src.read() + "\n127.0.0.1 %s.%s\n" % (slug, address_host))
            script = 'mount --bind "$0" /etc/hosts && exec "$@"'
            cmd = ["unshare", "-m", "sh", "-c", script, hosts, KUBECTL, *args]
        else:
            cmd = [KUBECTL, *args]
        e = dict(ws.env, KUBECONFIG=ws.kubeconfig, **env)
        r = subprocess.run(cmd, env=e, capture_output=True, text=True, timeout=90)
        assert r.returncode == 0, r.stderr
        assert r.stdout.split() == ["namespace/default", "namespace/kube-system"]
        listed = [q for q in kube.requests if q["path"].startswith("/api/v1/namespaces")]
        assert listed and all(q["impersonate"] == "velmora-admin" for q in listed)
        assert all(q["subject"].startswith("commonName=user-") for q in kube.requests)
        shutil.rmtree(bindir)
    finally:
        kube.stop()


def test_ctx_without_a_name_asks_with_the_current_context_preselected(workstation):
    import pexpect
    ws = workstation
    os.makedirs(os.path.dirname(ws.kubeconfig))
    with open(ws.kubeconfig, "w") as f:
        f.write(USER_KUBECONFIG)
    ws.api.set_state(clusters=_clusters("prod"))
    ws.run("kube", "config", "update")
    child = pexpect.spawn(ws.vx, ["kube", "ctx"], env=ws.env, encoding="utf-8", timeout=60, dimensions=(40, 200))
    child.expect("Select your context")
    child.expect("vx:prod:ReadOnly")
    child.send("ReadOnly")  # typing narrows the list
    child.send("\r")
    child.expect("updated context")
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0, child.before
    assert _kubectl(ws, "config", "current-context").stdout.strip() == "vx:prod:ReadOnly"


def test_kubectl_and_vx_take_turns_writing_the_file(workstation):
    ws = workstation
    ws.api.set_state(clusters=_clusters("prod"))
    ws.run("kube", "config", "update")
    # kubectl reads what we wrote and writes its own entries into it ...
    _kubectl(ws, "config", "set-credentials", "extra", "--token=abc")
    _kubectl(ws, "config", "set-cluster", "yes", "--server=https://1.20.example:443")
    _kubectl(ws, "config", "set-context", "extra", "--cluster=yes", "--user=extra", "--namespace=0123")
    _kubectl(ws, "config", "use-context", "extra")
    # ... and we keep them when we write again.
    ws.api.set_state(clusters=_clusters("prod", "stage"))
    ws.run("kube", "config", "update")
    doc = _view(ws)
    assert doc["current-context"] == "extra"
    assert sorted(_names(doc, "clusters")) == ["vx:prod", "vx:stage", "yes"]
    assert sorted(_names(doc, "users")) == sorted(["extra", "vx:prod:velmora-readonly", "vx:prod:velmora-admin",
                                                   "vx:stage:velmora-readonly", "vx:stage:velmora-admin"])
    extra = next(c for c in doc["contexts"] if c["name"] == "extra")["context"]
    assert extra == {"cluster": "yes", "user": "extra", "namespace": "0123"}
    assert next(u for u in doc["users"] if u["name"] == "extra")["user"]["token"] == "abc"
    assert not os.path.exists(ws.kubeconfig + ".lock")
