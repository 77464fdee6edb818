"""`vx pg proxy` end to end: clients without TLS or certificates of their own
reach the database through the proxy, the relay's TLS front and the worker."""
import json
import os
import re
import shutil
import signal
import subprocess
import threading
import time

import pytest

from frontend import (GSSENC_REQUEST, SSL_REQUEST, connect, packet, query, read_message, recv_exactly, startup,
                      until_ready)
from proxy_env import DB
from procs import until


def psql(proxy, sql, *args, dsn=None, timeout=60):
    return subprocess.run(["psql", "-X", "-At", dsn or proxy.dsn(), "-c", sql, *args], capture_output=True,
                          text=True, timeout=timeout, stdin=subprocess.DEVNULL)


def test_start_line_then_psql_with_host_and_port_only(proxy):
    # The start line names what to connect to, and that works as printed.
    conn = re.search(r'psql "(.*)"$', proxy.start_line).group(1)
    r = subprocess.run(["psql", "-X", "-At", conn, "-c", "select name from products order by name"],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0 and r.stdout.split() == ["kettle", "mug", "teapot"], r.stderr
    # No dbname at all: libpq asks for the user's name, the proxy's database answers.
    r = subprocess.run(["psql", "-X", "-At", "-h", "127.0.0.1", "-p", str(proxy.port), "-c",
                        "select current_database()"], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0 and r.stdout.strip() == DB, r.stderr
    # Another database is refused by name rather than answered by this one.
    r = psql(proxy, "select 1", dsn=proxy.dsn(dbname="postgres"))
    assert r.returncode != 0 and 'database "postgres" is not served here' in r.stderr, r.stderr
    assert re.search(r"\[DEBUG\] session \d+: ended after", proxy.text())


@pytest.mark.parametrize("before", [[SSL_REQUEST], [GSSENC_REQUEST, SSL_REQUEST], []],
                         ids=["ssl-then-startup", "gssenc-then-ssl-then-startup", "plain-startup"])
def test_startup_packets(proxy, before):
    with connect(proxy.port) as s:
        for p in before:
            s.sendall(p)
            assert recv_exactly(s, 1) == b"N"  # the proxy itself is plain TCP
        s.sendall(startup(user="ann", database=DB, application_name="raw"))
        kinds = [k for k, _ in until_ready(s)]
        assert kinds[0] == b"R" and b"K" in kinds and kinds[-1] == b"Z", kinds
        assert query(s, "select count(*) from products") == ["3"]


@pytest.mark.parametrize("garbage", [
    b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n",  # a length far beyond any startup packet
    packet(131072, b"user\0ann\0\0"),               # protocol 2.0
    b"\0\0\0\x04",                                  # shorter than a packet can be
    packet(80877103, b"tail"),                      # an SSLRequest with a body
    packet(196608, b"user\0ann"),                   # a startup message cut short
], ids=["http", "protocol-2", "short-length", "long-ssl-request", "unterminated-startup"])
def test_garbage_first_packet_gets_an_error_response(proxy, garbage):
    with connect(proxy.port) as s:
        s.sendall(garbage)
        kind, body = read_message(s)
        assert kind == b"E" and b"SFATAL\0" in body and b"C08P01\0" in body, body
        assert s.recv(1) == b""
    # And the proxy goes on serving others.
    r = psql(proxy, "select 1")
    assert r.returncode == 0 and r.stdout.strip() == "1", r.stderr


def test_silent_clients_are_closed_after_30_seconds_and_leave_nothing(proxy):
    psql(proxy, "select 1")  # the first session's one-time allocations
    fds = proxy.fds()
    silent = [connect(proxy.port) for _ in range(5)]
    t0 = time.monotonic()
    for s in silent:
        s.settimeout(45)
        assert s.recv(1) == b""
    waited = time.monotonic() - t0
    assert 29 <= waited < 40, waited
    for s in silent:
        s.close()
    until(lambda: proxy.fds() <= fds, "the proxy's descriptors to go back to %d (now %d)" % (fds, proxy.fds()), 10)
    assert "no startup message within the time allowed" in proxy.text()


def test_cancel_reaches_the_backend_of_the_session(proxy):
    pexpect = pytest.importorskip("pexpect")
    psycopg = pytest.importorskip("psycopg")
    # Another session sleeps meanwhile: the cancel must not hit it.
    other = psycopg.connect(proxy.dsn())
    other_result = {}

    def sleep_briefly():
        try:
            other.execute("select pg_sleep(4)")
            other_result["ok"] = True
        except Exception as e:  # noqa: BLE001
            other_result["error"] = e
    child = pexpect.spawn("psql", ["-X", proxy.dsn()], encoding="utf-8", timeout=30)
    try:
        child.expect(DB + r"=[#>] ")
        child.sendline("select pg_sleep(60);")
        time.sleep(1)
        t = threading.Thread(target=sleep_briefly)
        t.start()
        time.sleep(0.5)
        t0 = time.monotonic()
        child.sendintr()
        child.expect("canceling statement due to user request", timeout=20)
        assert time.monotonic() - t0 < 10
        child.expect(DB + r"=[#>] ")
        child.sendline(r"\q")
        child.expect(pexpect.EOF)
    finally:
        child.close(force=True)
    t.join(30)
    other.close()
    assert other_result == {"ok": True}, other_result
    assert re.search(r"cancel request passed on for session \d+", proxy.text()), proxy.text()


def test_psycopg_and_pgbench_through_the_proxy(proxy):
    psycopg = pytest.importorskip("psycopg")
    with psycopg.connect(proxy.dsn()) as conn:
        rows = conn.execute("select name, stock from products where stock > %s order by name", (5,)).fetchall()
    assert rows == [("kettle", 12), ("mug", 40)]
    r = subprocess.run(["pgbench", "-i", "-q", "-s", "1", proxy.dsn()], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    r = subprocess.run(["pgbench", "-n", "-S", "-c", "8", "-j", "8", "-T", "20", proxy.dsn()], capture_output=True,
                       text=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    processed = int(re.search(r"number of transactions actually processed: (\d+)", r.stdout).group(1))
    failed = re.search(r"number of failed transactions: (\d+)", r.stdout)
    assert processed > 0 and (failed is None or failed.group(1) == "0"), r.stdout


def test_two_hundred_clients_for_30_seconds_then_memory_and_descriptors_come_back(proxy):
    psycopg = pytest.importorskip("psycopg")
    with psycopg.connect(proxy.dsn()) as warm:
        warm.execute("select 1")
    time.sleep(2)
    fds, rss = proxy.fds(), proxy.rss_kib()
    failures, done = [], []
    start = threading.Barrier(200)
    deadline = time.monotonic() + 30 + 30  # the run, plus room to connect

    def client(i):
        try:
            with psycopg.connect(proxy.dsn(), autocommit=True) as c:
                start.wait(60)
                until_t = time.monotonic() + 30
                n = 0
                while time.monotonic() < until_t and n < 100000:
                    assert c.execute("select %s::int + 1", (i,)).fetchone() == (i + 1,)
                    n += 1
                    time.sleep(0.05)
                done.append(n)
        except Exception as e:  # noqa: BLE001
            failures.append(repr(e))
    threads = [threading.Thread(target=client, args=(i,)) for i in range(200)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(max(1, deadline - time.monotonic()))
    assert not failures, failures[:3]
    assert len(done) == 200 and min(done) > 0
    until(lambda: proxy.fds() <= fds, "descriptors back to %d (now %d)" % (fds, proxy.fds()), 15)
    # Freed memory goes back once the sessions are over (a little slack for the allocator).
    until(lambda: proxy.rss_kib() <= rss + 4096, "RSS back to %d KiB (now %d)" % (rss, proxy.rss_kib()), 15)


def test_sigterm_drains_running_sessions(user):
    p = user.proxy()
    try:
        s = connect(p.port)
        s.sendall(startup(user="ann", database=DB))
        until_ready(s)
        p.proc.send_signal(signal.SIGTERM)
        until(lambda: "waiting up to 10s for 1 running sessions" in p.text(), "the drain to start", 10)
        with pytest.raises(ConnectionRefusedError):  # no longer listening
            connect(p.port)
        assert query(s, "select 41 + 1") == ["42"]  # the running one goes on
        s.sendall(b"X\0\0\0\x04")
        s.close()
        assert p.proc.wait(timeout=15) == 0
        assert "sessions at stop: 1 drained, 0 cut" in p.text()
    finally:
        p.stop()
    p = user.proxy("--shutdown-timeout", "1s")
    try:
        s = connect(p.port)
        s.sendall(startup(user="ann", database=DB))
        until_ready(s)
        t0 = time.monotonic()
        p.proc.send_signal(signal.SIGINT)
        assert p.proc.wait(timeout=15) == 0
        assert time.monotonic() - t0 < 6
        assert "sessions at stop: 0 drained, 1 cut" in p.text()
        s.settimeout(5)
        assert s.recv(100) == b""
    finally:
        p.stop()


def test_certificates_of_20_seconds_are_renewed_without_cutting_sessions(user, svc):
    psycopg = pytest.importorskip("psycopg")
    st = svc.api.state()
    st["certificateLifetimeSeconds"] = 20
    svc.api.put_state(st)
    signing = "POST /v1/org/demo/certificate"
    try:
        p = user.proxy()
        try:
            t0 = time.monotonic()
            early = psycopg.connect(p.dsn(), autocommit=True)
            assert early.execute("select 1").fetchone() == (1,)

            def still_works():
                try:
                    assert early.execute("select count(*) from products").fetchone() == (3,)
                except psycopg.OperationalError as e:
                    raise AssertionError("the early session was cut: %s\n%s" % (e, p.text()))
            time.sleep(15)
            # The service fails for a while: the proxy says so, tries again
            # with growing waits, and the running session goes on.
            svc.api.fail("POST", "/v1/org/demo/certificate", 503, {"error": "unavailable"})
            until(lambda: p.log.count(r"renewing the client certificate failed: .*trying again in 2\.0s"),
                  "a second failed renewal", 30)
            still_works()
            st = svc.api.state()
            st["failures"].pop(signing, None)
            svc.api.put_state(st)
            time.sleep(max(0, 60 - (time.monotonic() - t0)))
            still_works()
            early.close()
            with psycopg.connect(p.dsn()) as late:
                assert late.execute("select current_database()").fetchone() == (DB,)
            renewals = [int(n) for n in re.findall(r"client certificate renewed \(renewal (\d+)\)", p.text())]
            assert renewals and max(renewals) >= 3, p.text()
        finally:
            p.stop()
    finally:
        st = svc.api.state()
        st["certificateLifetimeSeconds"] = None
        st["failures"].pop(signing, None)
        svc.api.put_state(st)


def test_refusals_before_listening(user, tmp_path):
    # No sign-in: the log-in hint, and nothing listens.
    r = user.run("pg", *user.relay_flags(), "proxy", "--database", DB, "--port", "0", check=False,
                 env={"VELMORA_CLOUD_KEYRING_NAME": "vx-pgproxy-nobody"})
    assert r.returncode == 1 and "vx login" in r.stderr and "Listening" not in r.stderr, r.stderr
    # No terminal and no --database: the flag is named.
    r = user.run("pg", *user.relay_flags(), "proxy", "--port", "0", check=False)
    assert r.returncode == 1 and "use --database instead" in r.stderr, r.stderr
    # Another address than loopback: a warning first (this one cannot be bound here).
    r = user.run("pg", *user.relay_flags(), "proxy", "--database", DB, "--port", "0", "--address", "192.0.2.1",
                 check=False)
    assert r.returncode == 1 and "[!] listening on 192.0.2.1, not on loopback" in r.stderr, r.stderr
    assert "listening on 192.0.2.1:0: " in r.stderr


JDBC_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "jdbc")
JDBC_JAR = os.path.join(JDBC_DIR, "lib", "postgresql-42.7.14.jar")


def test_jdbc_client(proxy, user):
    if shutil.which("java") is None or not os.path.exists(JDBC_JAR):
        pytest.skip("needs java and the JDBC driver (scripts/setup-peers.sh with Maven)")

    def jdbc(url):
        return subprocess.run(["java", "-cp", JDBC_JAR, os.path.join(JDBC_DIR, "Query.java"), url,
                               "select name from products order by name"], capture_output=True, text=True,
                              timeout=180)
    # Through the proxy: host, port and database, nothing else.
    r = jdbc("jdbc:postgresql://127.0.0.1:%d/%s?sslmode=disable&user=ann" % (proxy.port, DB))
    assert r.returncode == 0 and r.stdout.split() == ["kettle", "mug", "teapot"], r.stderr
    # Straight to the relay with the files of --key-format pkcs8: the PEM key
    # reads with openssl, and its DER form (pgjdbc's own sslkey format) with JDBC.
    doc = json.loads(user.run("pg", *user.relay_flags(), "credentials", "--database", DB, "-o", "json",
                              "--key-format", "pkcs8").stdout)
    der = doc["sslkey"].replace(".pem", ".pk8")
    subprocess.run(["openssl", "pkcs8", "-topk8", "-nocrypt", "-in", doc["sslkey"], "-outform", "DER", "-out", der],
                   check=True)
    r = jdbc("jdbc:postgresql://%s:%d/%s?user=%s&sslmode=verify-ca&sslcert=%s&sslkey=%s&sslrootcert=%s" % (
        doc["host"], doc["port"], doc["database"], doc["user"], doc["sslcert"], der, doc["sslrootcert"]))
    assert r.returncode == 0 and r.stdout.split() == ["kettle", "mug", "teapot"], r.stderr
