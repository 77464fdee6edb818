"""`vx kube` against the cloud API stand-in, with the real kubectl as the
other reader and writer of the kubeconfig and as the caller of the
credential plug-in."""
import base64
import json
import os

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

from kubectl_util import clusters as _clusters, kubectl as _kubectl, names as _names, view as _view, vx_cluster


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


def test_kubectl_uses_vx_as_its_credential_plugin(workstation):
    """kubectl calls `vx kube credentials` and sends the certificate to a
    TLS API server that only accepts certificates of the test CA, asking to
    impersonate the context's role."""
    ws = workstation
    with vx_cluster(ws) as cluster:
        r = cluster.run("get", "namespaces", "-o", "name")
        assert r.returncode == 0, r.stderr
        assert r.stdout.split() == ["namespace/default", "namespace/kube-system"]
        listed = [q for q in cluster.kube.requests if q["path"].startswith("/api/v1/namespaces")]
        assert listed and all(q["impersonate"] == "velmora-admin" for q in listed)
        assert all(q["subject"].startswith("commonName=user-") for q in cluster.kube.requests)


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
