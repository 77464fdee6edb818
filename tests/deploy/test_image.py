"""The container image without a container engine: its run stage (bookworm
minbase plus deploy/runtime-packages.txt, as deploy/Dockerfile installs it)
built with mmdebstrap, the built vx copied in, and the Dockerfile's
ENTRYPOINT run as its user with its environment against the test relay. One
psql query through the worker proves the package list is complete."""

import json
import os
import re
import signal
import subprocess
import sys
import urllib.error
import urllib.request

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "package"))
sys.path.insert(0, os.path.join(REPO, "tests", "worker"))
sys.path.insert(0, os.path.join(REPO, "tests", "standin", "service"))
import debian_root  # noqa: E402
from harness import RELAY_BIN, TOKEN, Relay, psql  # noqa: E402
from pgserver import PgServer, pg_bindir  # noqa: E402
from procs import LineLog, free_port, until  # noqa: E402

VX = os.environ.get("VX_BIN", "")
DOCKERFILE = os.path.join(REPO, "deploy", "Dockerfile")
PACKAGE_LIST = os.path.join(REPO, "deploy", "runtime-packages.txt")


def serves_health():
    """Whether this vx has the worker's health endpoints (--health-address)."""
    r = subprocess.run([VX, "worker", "up", "--help"], capture_output=True, text=True, timeout=30)
    return "health-address" in r.stdout


def http_status(url):
    try:
        with urllib.request.urlopen(url, timeout=5) as r:
            return r.status
    except urllib.error.HTTPError as e:
        return e.code
    except OSError:
        return None


def runtime_packages():
    with open(PACKAGE_LIST) as f:
        return [w for line in f for w in line.split("#")[0].split()]


def run_stage():
    """USER, ENV and ENTRYPOINT of the Dockerfile's last stage."""
    with open(DOCKERFILE) as f:
        text = f.read()
    stage = text[text.rindex("\nFROM "):]
    user = re.search(r"^USER (\d+):(\d+)$", stage, re.M)
    env = dict(re.findall(r"^ENV (\w+)=(\S+)$", stage, re.M))
    entry = json.loads(re.search(r"^ENTRYPOINT (\[.*\])$", stage, re.M).group(1))
    return {"uid": user.group(1), "gid": user.group(2), "env": env, "entrypoint": entry, "text": stage}


def test_dockerfile_reads_the_package_list_and_runs_the_worker_unprivileged():
    stage = run_stage()
    assert stage["entrypoint"] == ["vx", "worker", "up"]
    assert stage["uid"] != "0" and stage["gid"] != "0"
    assert stage["env"].get("RUNTIME") not in (None, "local")  # JSON logs
    assert "FROM debian:bookworm-slim" in stage["text"]
    assert "COPY deploy/runtime-packages.txt" in stage["text"]
    assert "runtime-packages.txt | xargs apt-get install" in stage["text"]
    assert runtime_packages() and not [p for p in runtime_packages() if p.endswith("-dev")]


@pytest.fixture(scope="module")
def image_root(tmp_path_factory):
    if not VX or not os.path.exists(VX):
        pytest.skip("needs the built vx (VX_BIN)")
    path = tmp_path_factory.mktemp("image") / "root"
    debian_root.make(path, runtime_packages())
    subprocess.run(["strip", "-o", str(path / "usr/local/bin/vx"), VX], check=True)
    yield path
    debian_root.remove(path)


@pytest.mark.skipif(not os.path.exists(RELAY_BIN), reason="needs the Go test peer (scripts/setup-peers.sh)")
def test_worker_in_the_image_root_relays_a_query(image_root):
    if pg_bindir() is None:
        pytest.skip("PostgreSQL server binaries are not installed")
    stage = run_stage()
    pg = PgServer()
    pg.start()
    relay = Relay()
    worker = None
    try:
        env = dict(stage["env"], WORKER_TOKEN=TOKEN, POSTGRES_CONNECTION_STRING="main=" + pg.conninfo(),
                   VX_RELAY_URL=relay.connect_url)
        health = serves_health()
        if health:
            env["VX_WORKER_HEALTH_ADDRESS"] = f"127.0.0.1:{free_port()}"
        # As the image runs it: its user, its environment, its entry point, no flags.
        args = ["setpriv", f"--reuid={stage['uid']}", f"--regid={stage['gid']}", "--clear-groups", "env"] + \
               [f"{k}={v}" for k, v in env.items()] + stage["entrypoint"]
        worker = LineLog(debian_root.popen(image_root, args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                           text=True))
        worker.wait_for("started serving requests", timeout=60)
        if health:
            # What the chart's probes ask, answered from inside the image's root.
            base = "http://" + env["VX_WORKER_HEALTH_ADDRESS"]
            until(lambda: http_status(base + "/readyz") == 200, "/readyz to answer 200", 30)
            assert http_status(base + "/healthz") == 200
        out = psql(relay.pg_port, "select current_user, 6 * 7").stdout.strip()
        assert out == "postgres|42"
        worker.wait_for("postgres connection closed")
        # The runtime makes every log line a JSON object.
        lines = [l for l in worker.lines if l.strip()]
        assert lines and all(json.loads(l).get("msg") for l in lines), worker.log()
        assert "cannot load" not in worker.log()
    finally:
        if worker is not None and worker.proc.poll() is None:
            worker.proc.send_signal(signal.SIGTERM)
            try:
                worker.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                worker.proc.kill()
        relay.close()
        pg.cleanup()
