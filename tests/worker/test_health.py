"""The worker's health and metrics endpoints (--health-address) against the
real worker and the test relay; the metrics text is read with the Prometheus
client library's own parser."""

import os
import re
import socket
import subprocess
import urllib.error
import urllib.request

import pytest
from prometheus_client.parser import text_string_to_metric_families

from harness import RELAY_BIN, TOKEN, eventually, psql, worker_command
from pgserver import free_port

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
