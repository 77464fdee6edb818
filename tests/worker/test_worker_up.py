"""`vx worker up` end to end: registration over Connect (h2c) with a real
connect-go server, relay connections to a go-libp2p peer, restarts, and
Postgres sessions: psql/pgbench -> test relay -> libp2p -> worker -> PostgreSQL."""

import http.server
import os
import re
import signal
import socket
import subprocess
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from harness import RELAY_BIN, TOKEN, Relay, eventually, psql, worker_command
from pgserver import PgServer, free_port, pg_bindir
from procs import keyctl_usable

pytestmark = pytest.mark.skipif(worker_command() is None or not os.path.exists(RELAY_BIN),
                                reason="needs the worker binary (VX_BIN or VX_WORKER_DRIVER) and the Go test peer "
                                       "(scripts/setup-peers.sh)")


# Workers a test leaves running are killed, not drained.
LEFTOVER_SIGNAL = signal.SIGKILL


def up_args(relay, *extra):
    return ["--worker-token", TOKEN, "--relay-url", relay.connect_url] + list(extra)


def registers(relay):
    return [r for r in relay.state()["requests"] if r["procedure"] == "Register"]


def test_registration_carries_token_key_and_host_name(relay, workers):
    w = workers(up_args(relay))
    w.wait_for("started serving requests")
    w.wait_for("worker registered with id: worker-")
    assert w.count("Using supplied worker token") == 1
    assert TOKEN not in w.log()
    st = relay.state()
    assert [r["procedure"] for r in st["requests"]] == ["GetPeers", "Register"]
    assert all(r["session"] == TOKEN for r in st["requests"])
    reg = st["requests"][1]
    assert reg["workerToken"] == TOKEN
    assert reg["keyType"] == "ECDSA"
    assert reg["hostName"] == socket.gethostname()
    assert reg["clusters"] == [] and reg["postgres"] == []
    assert not reg["hasField3"] and not reg["hasField4"]
    # The key registered is the identity the relay peer sees.
    host_id = re.search(r"generated worker host id: (\S+)", w.log()).group(1)
    assert reg["keyPeerId"] == host_id
    eventually(lambda: f"connected {host_id}" in (relay.state()["events"] or []))
    assert w.stop() == 0


def test_relay_restart_reconnects_with_new_identity(relay, workers):
    w = workers(up_args(relay))
    w.wait_for("started serving requests")
    relay.stop_relay()
    w.wait_for("relay server connection closed, restarting worker")
    w.wait_for(r"attempting to connect to the relay server: attempt 1, restarts: 1")
    w.wait_for("failed to reconnect due to the following error")
    relay.start_relay()
    w.wait_for("started serving requests", count=2, timeout=30)
    regs = registers(relay)
    ids = [r["keyPeerId"] for r in regs]
    assert len(set(ids)) == len(ids) >= 2
    hosts = re.findall(r"generated worker host id: (\S+)", w.log())
    assert len(set(hosts)) == len(hosts)
    assert w.stop() == 0


def test_unauthenticated_is_logged_and_retried(relay, workers):
    relay.auth(False)
    w = workers(up_args(relay))
    w.wait_for("failed to reconnect due to the following error.*unauthenticated: invalid worker token")
    # A refused token is an error, with the likely reason.
    w.wait_for(r"\[✘\] the relay refused the worker token: another `vx worker up` may have replaced it")
    relay.auth(True)
    w.wait_for("started serving requests", timeout=30)
    assert w.count(r"attempt 2, restarts: 0") == 1
    assert w.stop() == 0


def test_relay_with_another_identity_is_refused(relay, workers):
    """The relay peer must prove the peer ID that GetPeers named."""
    relay.advertise_wrong_id()
    w = workers(up_args(relay))
    w.wait_for("failed to reconnect due to the following error", count=2, timeout=30)
    assert w.count("started serving requests") == 0
    assert w.stop() == 0


def test_supplied_token_makes_no_rest_call(relay, workers):
    calls = []

    class Recorder(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            calls.append(self.path)
            self.send_response(500)
            self.end_headers()

        do_POST = do_GET

        def log_message(self, *a):
            pass

    srv = http.server.HTTPServer(("127.0.0.1", 0), Recorder)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    try:
        w = workers(up_args(relay, "--api-url", f"http://127.0.0.1:{srv.server_port}", "--runtime", "kubernetes"))
        w.wait_for("started serving requests")
        assert w.stop() == 0
    finally:
        srv.shutdown()
    assert calls == []


def test_token_from_environment(relay, workers):
    w = workers(["--relay-url", relay.connect_url], env={"WORKER_TOKEN": TOKEN, "RUNTIME": "kubernetes"})
    w.wait_for("started serving requests")
    assert w.stop() == 0


@pytest.mark.parametrize("args,message", [
    (["--runtime", "kubernetes"],
     "the WORKER_TOKEN environment variable is not set. You can obtain a worker token from the Velmora Cloud "
     "dashboard."),
    (["--runtime", "Local"],
     "the WORKER_TOKEN environment variable is not set. You can obtain a worker token from the Velmora Cloud "
     "dashboard."),
    (["--worker-token", "t", "--postgres", "nodelimiter"],
     "incorrect postgres flag passed. must be  in format <alias=connection_string>"),
    (["--worker-token", "t", "--postgres", "My.DB=host=127.0.0.1"],
     "invalid alias provided for `--postgres` argument. Alias must contain only lowercase letters(a-z), "
     "digits(0-9), underscores(_) or hyphes(-)"),
    (["--worker-token", "t", "--threads", "-2"], 'invalid value "-2" for flag --threads: below 0'),
    (["--worker-token", "t", "--max-streams", "lots"], 'invalid value "lots" for flag --max-streams: not an integer'),
])
def test_start_failures(args, message, workers):
    w = workers(args + ["--relay-url", "http://127.0.0.1:1"])
    assert w.finish() == 1
    assert message in w.log()
    assert w.count("attempting to connect") == 0


def test_postgres_queries_through_the_relay(pg, relay, workers):
    w = workers(up_args(relay, "--postgres", "a=" + pg.conninfo(),
                        "--postgres", "b=" + pg.conninfo(user="tlsonly", sslmode="require")))
    w.wait_for("successfully connected to db 'a'")
    w.wait_for("successfully connected to db 'b'")
    w.wait_for("starting postgres protocol listener")
    w.wait_for("started serving requests")
    assert registers(relay)[0]["postgres"] == ["a", "b"]
    # Every stream goes to the first database, a: user postgres, no TLS.
    out = psql(relay.pg_port, "select current_user, coalesce((select ssl from pg_stat_ssl "
                              "where pid = pg_backend_pid()), false), 6 * 7").stdout.strip()
    assert out == "postgres|f|42"
    w.wait_for("postgres connection closed")
    opened = re.findall(r"new postgres connection started.*reqId\W+(\w{27})", w.log())
    closed = re.findall(r"postgres connection closed.*reqId\W+(\w{27})", w.log())
    assert opened and opened == closed
    assert w.stop() == 0


def executor_threads(pid):
    """Threads the worker runs its executor on besides the main one."""
    names = []
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                names.append(f.read().strip())
        except FileNotFoundError:
            pass
    return names.count("vx-io")


@pytest.mark.parametrize("cpus,args,env,want", [
    ("all", ["--threads", "3"], {}, 2),
    ("all", [], {"VX_WORKER_THREADS": "2"}, 1),
    ("all", ["--threads", "1"], {"VX_WORKER_THREADS": "4"}, 0),
    # One thread unless asked: on one relay connection more threads have not
    # paid for their hand-overs yet. 0 asks for one per usable CPU.
    ("all", [], {"VX_WORKER_THREADS": ""}, 0),
    ("one", ["--threads", "0"], {"VX_WORKER_THREADS": ""}, 0),
    ("two", ["--threads", "0"], {"VX_WORKER_THREADS": ""}, 1),
])
def test_threads_follow_the_flag_or_the_cpus_the_worker_may_use(pg, relay, workers, cpus, args, env, want):
    mine = os.sched_getaffinity(0)
    if cpus == "two" and len(mine) < 2:
        pytest.skip("needs two CPUs")
    allowed = {"all": mine, "one": set(sorted(mine)[:1]), "two": set(sorted(mine)[:2])}[cpus]
    # The worker inherits the mask it is started with.
    os.sched_setaffinity(0, allowed)
    try:
        w = workers(up_args(relay, "--postgres", "a=" + pg.conninfo(), *args), env=env)
    finally:
        os.sched_setaffinity(0, mine)
    w.wait_for("started serving requests")
    assert executor_threads(w.proc.pid) == want
    # Sessions are served whatever the count.
    with ThreadPoolExecutor(max_workers=8) as ex:
        outs = list(ex.map(lambda i: psql(relay.pg_port, f"select {i} * 2").stdout.strip(), range(16)))
    assert outs == [str(i * 2) for i in range(16)]
    assert w.stop() == 0


def test_only_the_relay_peers_may_reach_the_worker(pg, relay, workers):
    """A relayed connection from a peer that GetPeers did not name is refused
    (circuit relay stop answered PERMISSION_DENIED); the relay's own streams work."""
    w = workers(up_args(relay, "--postgres", "a=" + pg.conninfo()))
    w.wait_for("started serving requests")
    assert relay.stop_from_stranger() == "PERMISSION_DENIED"
    w.wait_for("refused relayed connection from .*: peer not allowed")
    assert psql(relay.pg_port, "select 'still served'").stdout.strip() == "still served"
    assert w.count("relay server connection closed") == 0
    assert w.stop() == 0


def test_database_ending_the_session_closes_the_stream(pg, relay, workers):
    """The server ends the session while the client still holds its end open:
    the worker closes both sides and logs the end of that stream."""
    w = workers(up_args(relay, "--postgres", "a=" + pg.conninfo()))
    w.wait_for("started serving requests")
    r = psql(relay.pg_port, "select pg_terminate_backend(pg_backend_pid())", check=False)
    assert r.returncode != 0
    assert "terminating connection" in r.stderr or "server closed the connection" in r.stderr, r.stderr
    w.wait_for("postgres connection closed")
    opened = re.findall(r"new postgres connection started.*reqId\W+(\w{27})", w.log())
    closed = re.findall(r"postgres connection closed.*reqId\W+(\w{27})", w.log())
    assert opened == closed
    assert w.stop() == 0


def test_signal_stops_worker_and_its_database_sessions(pg, relay, workers):
    """A session still running at the end of --shutdown-timeout is cut."""
    w = workers(up_args(relay, "--postgres", "a=" + pg.conninfo(), "--shutdown-timeout", "1s"))
    w.wait_for("started serving requests")
    session = subprocess.Popen(["psql", "-X", "-q", f"host=127.0.0.1 port={relay.pg_port} user=u dbname=d",
                                "-c", "select pg_sleep(60)"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        eventually(lambda: pg.psql("postgres", "select count(*) from pg_stat_activity "
                                               "where query = 'select pg_sleep(60)'") == "1")
        t0 = time.time()
        assert w.stop(signal.SIGINT) == 0
        assert time.time() - t0 < 10
        assert w.count("sessions at stop: 0 drained, 1 cut") == 1
        # The worker's database connection went with it.
        eventually(lambda: pg.psql("postgres", "select count(*) from pg_stat_activity "
                                               "where query = 'select pg_sleep(60)' and state = 'active'") == "0",
                   timeout=30)
    finally:
        session.kill()
        session.wait()


@pytest.mark.parametrize("sslmode", ["require", "verify-full"])
def test_postgres_over_tls(pg, relay, workers, sslmode):
    w = workers(up_args(relay, "--postgres", "tls=" + pg.conninfo(user="tlsonly", sslmode=sslmode)))
    w.wait_for("started serving requests")
    out = psql(relay.pg_port, "select ssl from pg_stat_ssl where pid = pg_backend_pid()").stdout.strip()
    assert out == "t"
    # A larger answer through TLS and libp2p arrives whole.
    out = psql(relay.pg_port, "select sum(length(x)) from (select repeat('y', 1000) as x "
                              "from generate_series(1, 5000)) s").stdout.strip()
    assert out == "5000000"
    assert w.stop() == 0


def test_database_down_at_start_then_up(relay, workers):
    if pg_bindir() is None:
        pytest.skip("PostgreSQL server binaries are not installed")
    srv = PgServer()
    try:
        srv.start()
        srv.stop()
        w = workers(up_args(relay, "--postgres", "late=" + srv.conninfo()))
        w.wait_for("failed to connect to db 'late' with err: ")
        w.wait_for("started serving requests")
        # A stream while the database is down is closed with the error, which psql is told.
        r = subprocess.run(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-v", "VERBOSITY=verbose",
                            f"host=127.0.0.1 port={relay.pg_port} user=anyone dbname=any sslmode=disable",
                            "-c", "select 1"], capture_output=True, text=True, timeout=60)
        assert r.returncode != 0
        assert "FATAL:  08006: failed to connect to postgres server: " in r.stderr, r.stderr
        w.wait_for("failed to connect to postgres server")
        srv.start_again()
        assert psql(relay.pg_port, "select 'back'").stdout.strip() == "back"
        assert w.stop() == 0
    finally:
        srv.cleanup()


def test_hundred_concurrent_sessions_and_pgbench(pg, relay, workers):
    w = workers(up_args(relay, "--postgres", "main=" + pg.conninfo()))
    w.wait_for("started serving requests")
    with ThreadPoolExecutor(max_workers=100) as ex:
        results = list(ex.map(lambda i: psql(relay.pg_port, f"select pg_sleep(0.5), {i}", check=False), range(100)))
    bad = [r.stderr for r in results if r.returncode != 0]
    assert not bad, bad[:3]
    assert sorted(int(r.stdout.strip().split("|")[1]) for r in results) == list(range(100))
    w.wait_for("postgres connection closed", count=100)
    env = dict(os.environ, PGPASSWORD="x")
    subprocess.run(["pgbench", "-i", "-q", "-s", "1", pg.conninfo()], check=True, capture_output=True,
                   env=dict(os.environ))
    r = subprocess.run(["pgbench", "-S", "-n", "-c", "4", "-t", "50",
                        f"host=127.0.0.1 port={relay.pg_port} user=anyone dbname=any sslmode=disable"],
                       capture_output=True, text=True, env=env, timeout=120)
    assert r.returncode == 0, r.stderr
    assert "number of transactions actually processed: 200/200" in r.stdout
    assert w.stop() == 0


def test_json_log_lines_outside_local_runtime(relay, workers):
    cmd = worker_command()
    if len(cmd) == 1:
        pytest.skip("the JSON logger is set up by the command tree; the test driver logs to the console")
    w = workers(up_args(relay, "--runtime", "kubernetes"))
    w.wait_for("started serving requests")
    assert w.stop() == 0
    import json
    for line in w.lines:
        if "started serving requests" in line or "generated worker host id" in line:
            assert isinstance(json.loads(line), dict), line


STANDIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standin", "cloudapi")


@pytest.fixture
def logged_in(tmp_path):
    """A home directory with a current organization and a stored login, and
    the cloud API stand-in that accepts that login."""
    if not keyctl_usable("vx-worker-probe"):
        pytest.skip("the kernel key ring (keyctl @u) is not usable here, so no login can be stored")
    import sys
    sys.path.insert(0, STANDIN)
    from standin import CloudAPI
    login = "login-" + os.urandom(8).hex()
    api = CloudAPI(tokens=[login])
    service = "vx-worker-" + os.urandom(6).hex()
    token_json = '{"access_token": "%s", "token_type": "Bearer", "expiry": "0001-01-01T00:00:00Z"}' % login
    key_id = subprocess.run(["keyctl", "add", "user", service + ":authtoken", token_json, "@u"],
                            check=True, capture_output=True, text=True).stdout.strip()
    home = tmp_path / "home"
    cmd = worker_command()
    conf = home / (".velmora-cloud-dev" if cmd[0].endswith("-dev") else ".velmora-cloud")
    conf.mkdir(parents=True)
    (conf / "config").write_text('current_context = "acme"\n\n[context]\n  [context.acme]\n    org = "acme"\n')
    env = {"HOME": str(home), "VX_API_URL": api.url, "VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS": "keyctl",
           "VELMORA_CLOUD_KEYRING_NAME": service}
    try:
        yield api, env
    finally:
        subprocess.run(["keyctl", "unlink", key_id, "@u"], capture_output=True)
        api.close()


@pytest.mark.parametrize("existing", [
    [],
    [{"id": "wt_other", "name": "other", "token": "s0"}, {"id": "wt_first", "name": "vx worker up", "token": "s1"},
     {"id": "wt_second", "name": "vx worker up", "token": "s2"}],
])
def test_local_runtime_fetches_worker_token(logged_in, workers, existing):
    api, env = logged_in
    api.set_org("acme", workerTokens=existing)
    relay = Relay(token="")
    try:
        w = workers(["--relay-url", relay.connect_url], env=env)
        w.wait_for("Fetching a new worker token")
        w.wait_for("started serving requests")
        tokens = api.state()["orgs"]["acme"]["workerTokens"]
        named = [t for t in tokens if t["name"] == "vx worker up"]
        if existing:
            assert len(tokens) == 3
            want = named[0]["token"]
            assert want not in ("s1",) and named[1]["token"] == "s2"
        else:
            assert len(named) == 1
            want = named[0]["token"]
        reg = [r for r in relay.state()["requests"] if r["procedure"] == "Register"][0]
        assert reg["workerToken"] == want and reg["session"] == want
        assert want not in w.log()
        assert w.stop() == 0
    finally:
        relay.close()


def test_local_runtime_without_login_fails(workers, tmp_path):
    w = workers(["--relay-url", "http://127.0.0.1:1"],
                env={"HOME": str(tmp_path), "VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS": "file",
                     "VELMORA_CLOUD_KEYRING_FILE_DIR": str(tmp_path / "keys"),
                     "VELMORA_CLOUD_KEYRING_PASSWORD": "x"})
    assert w.finish() == 1
    assert "auth token not found" in w.log()
    assert w.count("attempting to connect") == 0


def black_hole():
    """A TCP listener that completes handshakes and never answers."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(256)
    return s


def test_black_hole_database_neither_hangs_the_worker_nor_holds_streams(relay, workers):
    hole = black_hole()
    try:
        port = hole.getsockname()[1]
        w = workers(up_args(relay, "--postgres", f"hole=host=127.0.0.1 port={port} user=u dbname=d sslmode=disable"))
        # No connect_timeout in the string: the default one ends the test connection.
        w.wait_for("failed to connect to db 'hole' with err: timeout expired", timeout=30)
        w.wait_for("started serving requests")
        tasks = lambda: len(os.listdir(f"/proc/{w.proc.pid}/task"))  # noqa: E731
        fds = lambda: len(os.listdir(f"/proc/{w.proc.pid}/fd"))  # noqa: E731
        tasks0, fds0 = tasks(), fds()
        # Clients that leave while the worker still waits for the database end
        # their connection attempts at once, long before the timeout.
        clients = [subprocess.Popen(["psql", "-X", "-q", f"host=127.0.0.1 port={relay.pg_port} user=u dbname=d "
                                     "sslmode=disable", "-c", "select 1"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for _ in range(20)]
        w.wait_for("new postgres connection started", count=20)
        t0 = time.time()
        for c in clients:
            c.kill()
            c.wait()
        w.wait_for("failed to connect to postgres server", count=20, timeout=30)
        assert time.time() - t0 < 5
        eventually(lambda: tasks() <= tasks0 + 1 and fds() <= fds0 + 1)
        assert w.stop() == 0
    finally:
        hole.close()


def test_relay_that_never_answers_is_retried_at_the_request_timeout(relay, workers):
    """GetPeers to a relay that accepts and never answers ends at the request
    timeout (VX_REQUEST_TIMEOUT, seconds) and the loop goes on to its next attempt."""
    hole = black_hole()
    try:
        w = workers(["--worker-token", TOKEN, "--relay-url", "http://127.0.0.1:%d/" % hole.getsockname()[1]],
                    env={"VX_REQUEST_TIMEOUT": "1"})
        w.wait_for("failed to reconnect due to the following error.*context deadline exceeded", timeout=20)
        w.wait_for("attempt 2, restarts: 0", timeout=20)
        assert w.stop() == 0
    finally:
        hole.close()


class OpenTransaction:
    """psql through the relay holding a transaction open until told to end it."""

    def __init__(self, relay, pg, value):
        self.pg, self.value = pg, value
        self.proc = subprocess.Popen(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1",
                                      f"host=127.0.0.1 port={relay.pg_port} user=u dbname=d sslmode=disable"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.send(f"create table if not exists drained (v text); begin; insert into drained values ('{value}');")
        eventually(lambda: pg.psql("postgres", "select count(*) from pg_stat_activity "
                                               "where state = 'idle in transaction'") == "1")

    def send(self, sql):
        self.proc.stdin.write(sql + "\n")
        self.proc.stdin.flush()

    def commit(self):
        self.send("commit;")
        out, err = self.proc.communicate(timeout=30)
        return self.proc.returncode, err

    def committed(self):
        return self.pg.psql("postgres", f"select count(*) from drained where v = '{self.value}'")


def test_sigterm_lets_an_open_transaction_finish(pg, relay, workers):
    w = workers(up_args(relay, "--postgres", "a=" + pg.conninfo(), "--shutdown-timeout", "30s"))
    w.wait_for("started serving requests")
    tx = OpenTransaction(relay, pg, "drained")
    w.proc.send_signal(signal.SIGTERM)
    w.wait_for("waiting up to 30s for 1 running sessions to finish")
    # New sessions are no longer taken while the old one drains.
    assert psql(relay.pg_port, "select 1", check=False).returncode != 0
    rc, err = tx.commit()
    assert rc == 0, err
    assert tx.committed() == "1"
    eventually(lambda: w.proc.poll() is not None, timeout=30)  # it stops on its own after the drain
    assert w.stop() == 0
    assert w.count("sessions at stop: 1 drained, 0 cut") == 1


def test_second_signal_cuts_at_once(pg, relay, workers):
    w = workers(up_args(relay, "--postgres", "a=" + pg.conninfo(), "--shutdown-timeout", "60s"))
    w.wait_for("started serving requests")
    tx = OpenTransaction(relay, pg, "cut")
    t0 = time.time()
    w.proc.send_signal(signal.SIGTERM)
    w.wait_for("waiting up to 60s for 1 running sessions")
    assert w.stop(signal.SIGINT) == 0
    assert time.time() - t0 < 10
    assert w.count("sessions at stop: 0 drained, 1 cut") == 1
    rc, _ = tx.commit()
    assert rc != 0
    # The transaction was rolled back with its connection.
    eventually(lambda: pg.psql("postgres", "select count(*) from pg_stat_activity "
                                           "where state = 'idle in transaction'") == "0", timeout=30)
    assert tx.committed() == "0"


def test_a_session_opened_during_a_drain_lands_on_another_worker(pg, relay, workers):
    # Both workers offer the database; the relay picks the latest connected.
    first = workers(up_args(relay, "--postgres", "a=" + pg.conninfo(), "--shutdown-timeout", "30s"))
    first.wait_for("started serving requests")
    second = workers(up_args(relay, "--postgres", "a=" + pg.conninfo(), "--shutdown-timeout", "30s"))
    second.wait_for("started serving requests")
    eventually(lambda: len([e for e in relay.state()["events"] if e.startswith("connected ")]) >= 2)
    tx = OpenTransaction(relay, pg, "during-drain")
    second.proc.send_signal(signal.SIGTERM)
    second.wait_for("waiting up to 30s for 1 running sessions to finish")
    # The draining worker refuses the new session's stream; the relay sends it to the other one.
    r = psql(relay.pg_port, "select 'landed'", check=False)
    assert r.returncode == 0 and r.stdout.strip() == "landed", r.stderr
    assert any(e.startswith("skipped going-away ") for e in relay.state()["events"])
    # The running session is left alone and finishes.
    rc, err = tx.commit()
    assert rc == 0, err
    assert tx.committed() == "1"
    eventually(lambda: second.proc.poll() is not None, timeout=30)  # it stops on its own after the drain
    assert second.stop() == 0
    assert second.count("sessions at stop: 1 drained, 0 cut") == 1
    assert first.proc.poll() is None


def test_credentials_in_the_relay_url_stay_out_of_the_log(relay, workers):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        closed = s.getsockname()[1]
    w = workers(["--worker-token", TOKEN, "--relay-url", f"http://relayuser:hunter2@127.0.0.1:{closed}/"])
    w.wait_for("failed to reconnect due to the following error", timeout=20)
    w.wait_for("attempt 2", timeout=20)
    assert w.stop() == 0
    assert "hunter2" not in w.log() and "relayuser" not in w.log(), w.log()
    assert "xxxxx@127.0.0.1" in w.log()
