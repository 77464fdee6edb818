"""`vx kube credentials --cache`: certificates kept in the credential store
(the kernel key ring here) and handed to kubectl again, with the real
kubectl as the caller."""
import datetime
import json
import subprocess

from cryptography import x509

from kubectl_util import view, vx_cluster

SIGN = ("POST", "/v1/org/test-org/certificate")


def _signs(ws):
    return sum(1 for r in ws.api.requests() if (r["method"], r["path"]) == SIGN)


def _cached(ws, cluster="prod", role="velmora-admin", env=None):
    r = ws.run("kube", "credentials", "--cache", "--cluster", cluster, "--role", role, env=env)
    return json.loads(r.stdout)


def _cache_item(ws):
    r = subprocess.run(["keyctl", "search", "@u", "user", ws.env["VELMORA_CLOUD_KEYRING_NAME"] + ":kubecredentials"],
                       capture_output=True, text=True)
    return r.stdout.strip() if r.returncode == 0 else None


def test_cached_certificate_is_reused_until_shortly_before_it_expires(workstation):
    ws = workstation
    first = _cached(ws)
    assert list(first) == ["apiVersion", "kind", "status"]
    status = first["status"]
    cert = x509.load_pem_x509_certificate(status["clientCertificateData"].encode())
    expires = datetime.datetime.strptime(status["expirationTimestamp"], "%Y-%m-%dT%H:%M:%SZ")
    assert expires == cert.not_valid_after_utc.replace(tzinfo=None) - datetime.timedelta(minutes=5)
    assert _signs(ws) == 1
    again = _cached(ws)
    assert again == first and _signs(ws) == 1
    # Kept per cluster and role.
    other_role = _cached(ws, role="velmora-readonly")
    other_cluster = _cached(ws, cluster="dev")
    assert _signs(ws) == 3
    assert len({d["status"]["clientKeyData"] for d in (first, other_role, other_cluster)}) == 3
    assert _cached(ws, role="velmora-readonly") == other_role and _signs(ws) == 3
    # The default call keeps nothing and says nothing about expiry.
    plain = json.loads(ws.run("kube", "credentials").stdout)
    assert "expirationTimestamp" not in plain["status"] and _signs(ws) == 4


def test_logout_an_organization_change_and_another_login_drop_the_cache(workstation):
    ws = workstation
    _cached(ws)
    assert _cache_item(ws) is not None
    # Another organization, then back: nothing of before is handed out.
    ws.run("org", "set", "--org", "elsewhere")
    assert _cache_item(ws) is None
    ws.run("org", "set", "--org", "test-org")
    _cached(ws)
    assert _signs(ws) == 2
    ws.run("org", "set", "--org", "test-org")  # no change keeps it
    _cached(ws)
    assert _signs(ws) == 2

    # Another login (a new token in the store) does not get the certificate
    # of the one before.
    st = ws.api.api.state()
    st["tokens"].append("second-token")
    ws.api.api.put_state(st)
    key_name = ws.env["VELMORA_CLOUD_KEYRING_NAME"] + ":authtoken"
    token = json.dumps({"access_token": "second-token", "token_type": "Bearer", "expiry": "0001-01-01T00:00:00Z"})
    subprocess.run(["keyctl", "add", "user", key_name, token, "@u"], check=True, capture_output=True)
    _cached(ws)
    assert _signs(ws) == 3

    ws.run("logout")
    assert _cache_item(ws) is None


def test_kubectl_reuses_the_certificate_and_asks_anew_after_a_401(workstation):
    ws = workstation
    with vx_cluster(ws, update_args=("--cache-credentials",)) as cluster:
        admin = next(u for u in view(ws)["users"] if u["name"] == "vx:%s:velmora-admin" % cluster.slug)
        assert admin["user"]["exec"]["args"] == ["kube", "credentials", "--cache", "--cluster", cluster.slug,
                                                 "--role", "velmora-admin"]
        before = _signs(ws)
        for _ in range(3):
            r = cluster.run("get", "namespaces", "-o", "name")
            assert r.returncode == 0, r.stderr
        assert _signs(ws) == before + 1
        used = {q["fingerprint"] for q in cluster.kube.requests}
        assert len(used) == 1

        # The API server stops trusting that certificate. kubectl fails that
        # command, as with any refused credential, but the plug-in call it
        # makes after the 401 gets a new certificate, not the cached one ...
        cluster.kube.refused |= used
        r = cluster.run("get", "namespaces", "-o", "name")
        assert r.returncode == 1 and "You must be logged in to the server" in r.stderr
        assert _signs(ws) == before + 2
        # ... which the next kubectl gets from the cache, and is let in with.
        seen = len(cluster.kube.requests)
        r = cluster.run("get", "namespaces", "-o", "name")
        assert r.returncode == 0, r.stderr
        assert r.stdout.split() == ["namespace/default", "namespace/kube-system"]
        assert _signs(ws) == before + 2
        assert all(q["fingerprint"] not in used for q in cluster.kube.requests[seen:])
