"""The stand-in service's relay checks what the service checks: worker
tokens issued by the cloud API, TLS with a client certificate of the
organization's CA on the Postgres front, known cluster names on the
Kubernetes front."""
import os
import shutil
import socket
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import standin_service  # noqa: E402

GET_PEERS = "/velmoracloud.v1alpha2.WorkerService/GetPeers"


@pytest.fixture(scope="module")
def svc(tmp_path_factory):
    missing = standin_service.missing_pieces()
    if missing:
        pytest.skip("the stand-in service needs: " + ", ".join(missing))
    with standin_service.StandinService(str(tmp_path_factory.mktemp("standin"))) as s:
        yield s


def get_peers(svc, token):
    r = subprocess.run(["curl", "-s", "--http2-prior-knowledge", "-H", "Content-Type: application/json",
                        "-H", "X-Velmora-Cloud-Session: " + token, "-d", "{}", "-w", "\n%{http_code}",
                        svc.info["relay_url"] + GET_PEERS], capture_output=True, text=True, timeout=30)
    body, _, code = r.stdout.rpartition("\n")
    return int(code), body


def test_worker_tokens_are_those_the_cloud_api_issued(svc):
    assert get_peers(svc, "not-issued")[0] == 401
    st = svc.api.state()
    st["orgs"]["demo"]["workerTokens"] = [{"id": "wt_1", "name": "t", "token": "issued-token"}]
    svc.api.put_state(st)
    code, body = get_peers(svc, "issued-token")
    assert code == 200 and svc.relay_state()["connected"] == 0, body
    assert '"hosts"' in body


@pytest.mark.skipif(shutil.which("psql") is None, reason="psql is not installed")
@pytest.mark.parametrize("sslmode,expect", [
    ("disable", "accepts only TLS connections with a client certificate"),
    ("require", ""),  # TLS without a client certificate: the handshake is refused
])
def test_postgres_front_wants_a_client_certificate(svc, sslmode, expect):
    r = subprocess.run(["psql", "-X", f"host=127.0.0.1 port={svc.info['pg_relay_port']} dbname=shop user=x "
                        f"sslmode={sslmode} connect_timeout=10", "-c", "select 1"],
                       capture_output=True, text=True, timeout=30, stdin=subprocess.DEVNULL)
    assert r.returncode != 0
    assert expect in r.stderr


@pytest.mark.parametrize("target", ["evil.example:443", "a.b.kube.vx.test:8443", "kube.vx.test:8443"])
def test_kube_front_connects_only_to_cluster_names(svc, target):
    port = int(svc.info["kube_relay_proxy"].rsplit(":", 1)[1])
    with socket.create_connection(("127.0.0.1", port), timeout=10) as c:
        c.sendall(f"CONNECT {target} HTTP/1.1\r\nHost: {target}\r\n\r\n".encode())
        assert c.recv(100).startswith(b"HTTP/1.1 404")
