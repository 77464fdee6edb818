"""Fixtures for `vx pg proxy` end to end: the local stand-in service (its
relay's real TLS Postgres front, client certificates of the organization's
CA), a real worker offering the database "shop", and a user whose login is in
the kernel key ring. No sign-in through the browser: the token is put in the
key ring and in the cloud API's accepted tokens."""
import os
import shutil
import socket
import struct
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "standin", "service"))
import standin_service  # noqa: E402
from procs import keyctl_usable  # noqa: E402
from proxy_env import DB, make_user, start_worker  # noqa: E402,F401


@pytest.fixture(scope="session")
def vx_bin():
    path = os.environ.get("VX_BIN")
    if not path or not os.path.exists(path):
        pytest.skip("VX_BIN not set: run through ctest")
    return path


@pytest.fixture(scope="session")
def svc(tmp_path_factory):
    missing = standin_service.missing_pieces()
    missing += [p for p in ("psql", "pgbench") if shutil.which(p) is None]
    if not keyctl_usable("vx-pgproxy-probe"):
        missing.append("a usable kernel key ring (keyctl @u)")
    if missing:
        pytest.skip("the proxy tests need: " + ", ".join(missing))
    with standin_service.StandinService(str(tmp_path_factory.mktemp("standin"))) as s:
        yield s


@pytest.fixture(scope="session")
def worker(vx_bin, svc, tmp_path_factory):
    p = start_worker(vx_bin, svc, str(tmp_path_factory.mktemp("worker")))
    yield p
    p.terminate()
    p.wait(timeout=30)


@pytest.fixture(scope="session")
def user(vx_bin, svc, worker):
    u = make_user(vx_bin, svc)
    try:
        yield u
    finally:
        u.cleanup()


@pytest.fixture()
def proxy(user):
    p = user.proxy()
    yield p
    p.stop()


# --- a minimal frontend, for what psql cannot be made to send -----------------

def packet(code, body=b""):
    return struct.pack("!II", 8 + len(body), code) + body


SSL_REQUEST = packet(80877103)
GSSENC_REQUEST = packet(80877104)


def startup(**params):
    body = b"".join(k.encode() + b"\0" + v.encode() + b"\0" for k, v in params.items()) + b"\0"
    return packet(196608, body)


def read_message(sock):
    head = recv_exactly(sock, 5)
    kind, n = head[:1], struct.unpack("!I", head[1:])[0]
    return kind, recv_exactly(sock, n - 4)


def recv_exactly(sock, n):
    out = b""
    while len(out) < n:
        chunk = sock.recv(n - len(out))
        if not chunk:
            raise EOFError("closed after %r" % out)
        out += chunk
    return out


def until_ready(sock):
    """The messages up to ReadyForQuery (or the first ErrorResponse)."""
    got = []
    while True:
        kind, body = read_message(sock)
        got.append((kind, body))
        if kind in (b"Z", b"E"):
            return got


def query(sock, sql):
    sock.sendall(b"Q" + struct.pack("!I", 4 + len(sql) + 1) + sql.encode() + b"\0")
    rows = []
    for kind, body in until_ready(sock):
        if kind == b"D":
            n = struct.unpack("!i", body[2:6])[0]
            rows.append(body[6:6 + n].decode())
        if kind == b"E":
            raise AssertionError("query failed: %r" % body)
    return rows


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s
