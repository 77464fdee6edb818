"""Checks the cloud API stand-in with real clients: curl for the routes and
the bearer check, openssl for the certificates it signs."""
import base64
import json
import os
import subprocess
import sys
import tempfile

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from standin import CloudAPI  # noqa: E402


def curl(url, token=None, method="GET", body=None):
    cmd = ["curl", "-sS", "-X", method, "-w", "\n%{http_code} %{content_type}", url]
    if token:
        cmd += ["-H", f"Authorization: Bearer {token}"]
    if body is not None:
        cmd += ["-H", "Content-Type: application/json", "--data", json.dumps(body)]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    text, status_line = out.rsplit("\n", 1)
    status, ctype = status_line.split(" ", 1)
    return int(status), ctype, text


@pytest.fixture
def api():
    with CloudAPI(tokens=["t1"]) as a:
        yield a


def test_bearer_check(api):
    assert curl(api.url + "/v1/org")[0] == 401
    assert curl(api.url + "/v1/org", token="wrong")[0] == 401
    status, ctype, text = curl(api.url + "/v1/org", token="t1")
    assert status == 200 and "json" in ctype
    assert json.loads(text)["organizations"][0]["slug"] == "acme"


def test_worker_tokens_and_filters(api):
    s, _, t = curl(api.url + "/v1/org/acme/worker-tokens", "t1", "POST", {"name": "vx worker up"})
    assert s == 201
    created = json.loads(t)
    s, _, t = curl(api.url + "/v1/org/acme/worker-tokens", "t1")
    assert json.loads(t) == {"workerTokens": [{"id": created["id"], "name": "vx worker up"}]}
    s, _, t = curl(api.url + f"/v1/org/acme/worker-tokens/{created['id']}", "t1", "POST")
    assert s == 200 and json.loads(t)["token"] != created["token"]
    api.set_org("acme", databases=[{"id": "1", "slug": "a", "status": "online"},
                                   {"id": "2", "slug": "b", "status": "offline"}])
    s, _, t = curl(api.url + "/v1/org/acme/resources/db/postgres?filter=ONLINE", "t1")
    assert [d["slug"] for d in json.loads(t)["databases"]] == ["a"]
    assert curl(api.url + "/v1/org/acme/resources/db/postgres", "t1")[0] == 400
    assert curl(api.url + "/v1/org/nope/workers", "t1")[0] == 404
    api.fail("GET", "/v1/org/acme/workers", 500, {"error": "boom"})
    assert curl(api.url + "/v1/org/acme/workers", "t1")[:1] == (500,)
    assert [r["path"] for r in api.requests()][-1] == "/v1/org/acme/workers"


def test_signs_csr_with_its_ca(api, tmp_path):
    key, csr = tmp_path / "k.pem", tmp_path / "r.der"
    subprocess.run(["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", str(key), "-subj", "/", "-outform", "DER", "-out", str(csr)], check=True,
                   capture_output=True)
    body = {"csr": base64.b64encode(csr.read_bytes()).decode()}
    s, _, t = curl(api.url + "/v1/org/acme/certificate", "t1", "POST", body)
    assert s == 200, t
    cert = tmp_path / "c.pem"
    cert.write_bytes(base64.b64decode(json.loads(t)["cert"]))
    s, _, t = curl(api.url + "/v1/org/acme/certificate-authority", "t1")
    ca = tmp_path / "ca.pem"
    ca.write_bytes(base64.b64decode(json.loads(t)["certificateAuthority"]))
    subprocess.run(["openssl", "verify", "-CAfile", str(ca), str(cert)], check=True, capture_output=True)
    assert curl(api.url + "/v1/org/acme/certificate", "t1", "POST", {"csr": "bm90IGEgY3Ny"})[0] == 400
