"""A Postgres client that goes away while the worker waits for the relay to
take more of a large result: the worker must end the session and its
database connection (raw client -> test relay -> libp2p -> worker -> PostgreSQL)."""

import os
import signal
import socket
import struct
import time

import pytest

from harness import RELAY_BIN, TOKEN, Worker, eventually, worker_command

pytestmark = pytest.mark.skipif(worker_command() is None or not os.path.exists(RELAY_BIN),
                                reason="needs the worker binary (VX_BIN or VX_WORKER_DRIVER) and the Go test peer "
                                       "(scripts/setup-peers.sh)")

# Far more output than every buffer on the way holds.
BIG_QUERY = "select repeat('x', 8000) from generate_series(1, 2000000)"


@pytest.fixture
def worker(relay, pg):
    w = Worker(["--worker-token", TOKEN, "--relay-url", relay.connect_url, "--postgres", "a=" + pg.conninfo()])
    yield w
    if w.proc.poll() is None:
        w.stop(signal.SIGKILL)


def pg_message(kind, body):
    return kind + struct.pack("!I", len(body) + 4) + body


def read_exactly(c, n):
    data = b""
    while len(data) < n:
        chunk = c.recv(n - len(data))
        if not chunk:
            raise AssertionError("the relay closed the connection during the login")
        data += chunk
    return data


def wait_until_ready(c):
    """Reads the login's answers up to ReadyForQuery, as a real client does
    before it sends a query."""
    while True:
        kind = read_exactly(c, 1)
        (length,) = struct.unpack("!I", read_exactly(c, 4))
        body = read_exactly(c, length - 4)
        if kind == b"E":
            raise AssertionError("the login failed: " + body.decode(errors="replace"))
        if kind == b"Z":
            return


class NoWorkerYet(Exception):
    pass


def login(port):
    c = socket.socket()
    c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    c.connect(("127.0.0.1", port))
    c.settimeout(30)
    params = b"user\0anyone\0database\0any\0\0"
    c.sendall(struct.pack("!II", len(params) + 8, 196608) + params)
    try:
        wait_until_ready(c)
    except AssertionError as e:
        c.close()
        # The worker logs that it serves a moment before the relay has seen it.
        if "no worker connected" in str(e):
            raise NoWorkerYet() from e
        raise
    return c


def start_query_and_stop_reading(port, sql):
    """Logs in through the relay's front end, sends one query and never reads
    its answer."""
    deadline = time.monotonic() + 30
    while True:
        try:
            c = login(port)
            break
        except NoWorkerYet:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)
    c.sendall(pg_message(b"Q", sql.encode() + b"\0"))
    return c


def backends(pg, where):
    """Database sessions running BIG_QUERY (and matching where)."""
    literal = "'" + BIG_QUERY.replace("'", "''") + "'"
    return int(pg.psql("postgres", f"select count(*) from pg_stat_activity where query = {literal} {where}"))


def test_client_gone_while_worker_waits_for_window(pg, relay, worker):
    worker.wait_for("started serving requests")
    c = start_query_and_stop_reading(relay.pg_port, BIG_QUERY)
    try:
        # Everything on the way is full: the database waits for the worker
        # to read, the worker for the relay to grant window.
        eventually(lambda: backends(pg, "and wait_event = 'ClientWrite'") == 1, timeout=30)
    finally:
        c.close()
    eventually(lambda: backends(pg, "") == 0, timeout=20)
    worker.wait_for("postgres connection closed")
    assert worker.stop() == 0
