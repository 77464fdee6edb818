"""The worker's health and metrics endpoints (--health-address) against the
real worker and the test relay; the metrics text is read with the Prometheus
client library's own parser."""

import os
import re
import resource
import socket
import subprocess
import time
import urllib.error
import urllib.request

import pytest
from prometheus_client.parser import text_string_to_metric_families

from harness import RELAY_BIN, TOKEN, eventually, psql, worker_command
from pgserver import free_port

PROMTOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "deploy", "promtool", "bin", "promtool")

pytestmark = pytest.mark.skipif(worker_command() is None or not os.path.exists(RELAY_BIN),
                                reason="needs the worker binary (VX_BIN or VX_WORKER_DRIVER) and the Go test peer "
                                       "(scripts/setup-peers.sh)")


def get(addr, path, method="GET"):
    """(status, headers, body) of one request to the health address."""
    req = urllib.request.Request(f"http://{addr}{path}", method=method)
    try:
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.status, r.headers, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read().decode()


def metrics(addr):
    """{(name, sorted labels): value} of the samples, and {family: type}."""
    status, headers, body = get(addr, "/metrics")
    assert status == 200
    assert headers["Content-Type"] == "text/plain; version=0.0.4; charset=utf-8"
    samples, types = {}, {}
    for fam in text_string_to_metric_families(body):
        types[fam.name] = fam.type
        for s in fam.samples:
            samples[(s.name, tuple(sorted(s.labels.items())))] = s.value
    return samples, types


def sample(addr, name, **labels):
    return metrics(addr)[0].get((name, tuple(sorted(labels.items()))))


def start_worker(workers, relay, addr, *extra, env=None):
    return workers(["--worker-token", TOKEN, "--relay-url", relay.connect_url, "--health-address", addr] +
                   list(extra), env)


def test_readiness_follows_the_relay(relay, workers):
    addr = f"127.0.0.1:{free_port()}"
    w = start_worker(workers, relay, addr)
    w.wait_for("started serving requests")
    eventually(lambda: get(addr, "/readyz")[0] == 200)
    # "ok", then how each relay peer is reached.
    lines = get(addr, "/readyz")[2].split("\n")
    assert lines[0] == "ok"
    assert re.fullmatch(r"relay \w+ at /ip4/127\.0\.0\.1/tcp/\d+ over tcp, direct", lines[1]), lines
    assert get(addr, "/healthz")[:3:2] == (200, "ok")
    assert sample(addr, "vx_worker_relay_connected") == 1

    relay.stop_relay()
    w.wait_for("relay server connection closed, restarting worker")
    w.wait_for("failed to reconnect due to the following error")
    status, _, why = get(addr, "/readyz")
    assert status == 503
    assert why.startswith("not connected to a relay: attempt "), why
    assert "\n" not in why
    # The process and its event loop still answer.
    assert get(addr, "/healthz")[0] == 200
    assert sample(addr, "vx_worker_relay_connected") == 0

    relay.start_relay()
    eventually(lambda: get(addr, "/readyz")[0] == 200, timeout=30)
    samples, _ = metrics(addr)
    assert samples[("vx_worker_relay_connected", ())] == 1
    assert samples[("vx_worker_restarts_total", ())] >= 1
    assert samples[("vx_worker_connection_attempts_total", ())] >= 3
    assert samples[("vx_worker_time_since_last_connection_seconds", ())] < 30
    assert w.stop() == 0


def test_stream_gauges_follow_a_psql_session(pg, relay, workers):
    addr = f"127.0.0.1:{free_port()}"
    w = start_worker(workers, relay, addr, "--postgres", "main=" + pg.conninfo(),
                     "--postgres", "gone=host=127.0.0.1 port=1 user=x dbname=x connect_timeout=2")
    w.wait_for("started serving requests")
    eventually(lambda: get(addr, "/readyz")[0] == 200)
    # The alias whose database was unreachable at start is counted.
    assert sample(addr, "vx_worker_postgres_connection_failures_total", database="gone") == 1
    assert sample(addr, "vx_worker_postgres_connection_failures_total", database="main") == 0
    assert sample(addr, "vx_worker_streams_active", protocol="pg") == 0

    session = subprocess.Popen(["psql", "-X", "-q", "-A", "-t",
                                f"host=127.0.0.1 port={relay.pg_port} user=u dbname=d sslmode=disable"],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        session.stdin.write("select 'in session';\n")
        session.stdin.flush()
        assert session.stdout.readline().strip() == "in session"
        assert sample(addr, "vx_worker_streams_active", protocol="pg") == 1
        assert sample(addr, "vx_worker_streams_total", protocol="pg") == 1
        assert sample(addr, "vx_worker_relayed_bytes_total", protocol="pg", direction="to_target") > 0
        assert sample(addr, "vx_worker_relayed_bytes_total", protocol="pg", direction="to_relay") > 0
    finally:
        session.stdin.close()
        session.wait(timeout=30)
    eventually(lambda: sample(addr, "vx_worker_streams_active", protocol="pg") == 0)
    assert sample(addr, "vx_worker_streams_total", protocol="pg") == 1
    assert sample(addr, "vx_worker_streams_active", protocol="http") == 0
    assert w.stop() == 0


def test_metrics_text_and_http_rules(relay, workers):
    """Every family the worker exposes, read by the Prometheus parser, with
    the format's naming rules; only GET and HEAD on the three paths."""
    addr = f"127.0.0.1:{free_port()}"
    w = start_worker(workers, relay, addr)
    w.wait_for("started serving requests")
    samples, types = metrics(addr)
    want = {
        "vx_worker_build_info": "gauge",
        "vx_worker_relay_connected": "gauge",
        "vx_worker_relay_connection_info": "gauge",
        "vx_worker_connection_attempts": "counter",
        "vx_worker_restarts": "counter",
        "vx_worker_last_connection_timestamp_seconds": "gauge",
        "vx_worker_time_since_last_connection_seconds": "gauge",
        "vx_worker_streams_active": "gauge",
        "vx_worker_streams": "counter",
        "vx_worker_relayed_bytes": "counter",
        "vx_worker_postgres_connection_failures": "counter",
        "vx_worker_kubernetes_requests": "counter",
        # What every Prometheus client exposes about its process.
        "process_cpu_seconds": "counter",
        "process_resident_memory_bytes": "gauge",
        "process_virtual_memory_bytes": "gauge",
        "process_start_time_seconds": "gauge",
        "process_open_fds": "gauge",
        "process_max_fds": "gauge",
    }
    assert types == want
    for (name, _), _ in samples.items():
        if types.get(name.removesuffix("_total")) == "counter":
            assert name.endswith("_total"), name
    version = subprocess.run(worker_command()[:1] + ["--version"], capture_output=True, text=True).stdout
    build = [dict(labels) for (name, labels), v in samples.items() if name == "vx_worker_build_info" and v == 1]
    assert len(build) == 1 and build[0]["version"] in version, (build, version)
    for protocol in ("pg", "http", "spdy"):
        assert samples[("vx_worker_streams_total", (("protocol", protocol),))] == 0
        for direction in ("to_target", "to_relay"):
            assert ("vx_worker_relayed_bytes_total", (("direction", direction), ("protocol", protocol))) in samples

    pid_fds = len(os.listdir(f"/proc/{w.proc.pid}/fd"))
    assert abs(samples[("process_open_fds", ())] - pid_fds) <= 2, (samples[("process_open_fds", ())], pid_fds)
    assert samples[("process_max_fds", ())] == resource.prlimit(w.proc.pid, resource.RLIMIT_NOFILE)[0]
    assert 0 < samples[("process_resident_memory_bytes", ())] <= samples[("process_virtual_memory_bytes", ())]
    assert abs(samples[("process_start_time_seconds", ())] - time.time()) < 120

    status, headers, body = get(addr, "/metrics", method="HEAD")
    assert status == 200 and body == "" and int(headers["Content-Length"]) > 0
    assert get(addr, "/healthz", method="HEAD")[0] == 200
    for method, path, code in [("POST", "/metrics", 405), ("PUT", "/readyz", 405), ("GET", "/", 404),
                               ("GET", "/debug/pprof", 404), ("DELETE", "/elsewhere", 404)]:
        status, headers, _ = get(addr, path, method=method)
        assert status == code, (method, path)
        if code == 405:
            assert headers["Allow"] == "GET, HEAD"
    assert w.stop() == 0


def test_address_from_the_environment_and_every_interface(relay, workers):
    port = free_port()
    w = workers(["--worker-token", TOKEN, "--relay-url", relay.connect_url],
                env={"VX_WORKER_HEALTH_ADDRESS": f":{port}"})
    w.wait_for("started serving requests")
    eventually(lambda: get(f"127.0.0.1:{port}", "/readyz")[0] == 200)
    assert w.stop() == 0


def test_address_in_use_stops_the_worker_before_it_starts(relay, workers):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        addr = "127.0.0.1:%d" % taken.getsockname()[1]
        w = start_worker(workers, relay, addr)
        assert w.finish() == 1
    assert f'listening on health address "{addr}": address already in use' in w.log()
    assert w.count("attempting to connect") == 0
    assert not relay.state()["requests"]


def test_malformed_address_is_refused(relay, workers):
    w = start_worker(workers, relay, "9090")
    assert w.finish() == 1
    assert 'invalid health address "9090"' in w.log()
    assert w.count("attempting to connect") == 0


def test_without_the_flag_nothing_listens(relay, workers):
    w = workers(["--worker-token", TOKEN, "--relay-url", relay.connect_url])
    w.wait_for("started serving requests")
    assert "health" not in w.log()
    assert w.stop() == 0


@pytest.mark.skipif(not os.path.exists(PROMTOOL), reason="needs promtool (scripts/setup-peers.sh)")
def test_promtool_finds_the_metrics_clean(pg, relay, workers):
    addr = f"127.0.0.1:{free_port()}"
    w = start_worker(workers, relay, addr, "--postgres", "main=" + pg.conninfo(),
                     "--postgres", "gone=host=127.0.0.1 port=1 user=x dbname=x connect_timeout=2")
    w.wait_for("started serving requests")
    eventually(lambda: get(addr, "/readyz")[0] == 200)
    psql(relay.pg_port, "select 1")
    body = get(addr, "/metrics")[2]
    r = subprocess.run([PROMTOOL, "check", "metrics"], input=body, capture_output=True, text=True, timeout=30)
    assert r.returncode == 0 and r.stdout == "" and r.stderr == "", r.stdout + r.stderr
    assert w.stop() == 0


def test_open_file_limit_is_raised_to_the_hard_limit(relay, workers):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    # As systemd starts a service: a soft limit well below the hard one.
    resource.setrlimit(resource.RLIMIT_NOFILE, (256, hard))
    try:
        w = workers(["--worker-token", TOKEN, "--relay-url", relay.connect_url], env={"VX_LOG": "debug"})
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    w.wait_for("started serving requests")
    assert resource.prlimit(w.proc.pid, resource.RLIMIT_NOFILE) == (hard, hard)
    limit = "unlimited" if hard == resource.RLIM_INFINITY else str(hard)
    w.wait_for(re.escape(f"[DEBUG] open file limit raised from 256 to {limit}"))
    assert w.stop() == 0


def test_health_answers_when_sessions_take_every_descriptor(pg, relay, workers):
    addr = f"127.0.0.1:{free_port()}"
    w = start_worker(workers, relay, addr, "--postgres", "main=" + pg.conninfo())
    w.wait_for("started serving requests")
    eventually(lambda: get(addr, "/readyz")[0] == 200)
    # A handful of descriptors left, and more sessions than that.
    fds = lambda: len(os.listdir(f"/proc/{w.proc.pid}/fd"))
    limit = fds() + 6
    resource.prlimit(w.proc.pid, resource.RLIMIT_NOFILE, (limit, limit))
    sessions = [subprocess.Popen(["psql", "-X", "-q", "-A", "-t",
                                  f"host=127.0.0.1 port={relay.pg_port} user=u dbname=d sslmode=disable"],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                for _ in range(12)]
    try:
        for s in sessions:
            s.stdin.write("select 'in session';\n")
            s.stdin.flush()
        answered = sum(1 for s in sessions if s.stdout.readline().strip() == "in session")
        assert 0 < answered < len(sessions), answered
        assert fds() >= limit - 1
        # Probes and scrapes still answer, from the descriptor kept for them.
        for _ in range(3):
            assert get(addr, "/healthz")[:3:2] == (200, "ok")
        samples, _ = metrics(addr)
        assert samples[("process_max_fds", ())] == limit
        assert samples[("process_open_fds", ())] >= limit - 1
    finally:
        for s in sessions:
            s.stdin.close()
            s.wait(timeout=30)
    # With the sessions gone the descriptors are back for new ones.
    eventually(lambda: psql(relay.pg_port, "select 1", check=False).returncode == 0)
    assert w.stop() == 0
