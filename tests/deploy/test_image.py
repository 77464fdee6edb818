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
import time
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
    shell = json.loads(re.search(r"^SHELL (\[.*\])$", stage, re.M).group(1))
    run = re.search(r"^RUN ((?:.*\\\n)*.*)$", stage, re.M).group(1).replace("\\\n", "")
    expose = re.findall(r"^EXPOSE (\d+)$", stage, re.M)
    return {"uid": user.group(1), "gid": user.group(2), "env": env, "entrypoint": entry, "text": stage,
            "shell": shell, "run": run, "expose": expose}


def seconds(duration):
    m = re.fullmatch(r"(\d+)s", duration)
    assert m, duration
    return int(m.group(1))


def test_dockerfile_reads_the_package_list_and_runs_the_worker_unprivileged():
    stage = run_stage()
    assert stage["entrypoint"] == ["vx", "worker", "up"]
    assert stage["uid"] != "0" and stage["gid"] != "0"
    assert stage["env"].get("RUNTIME") not in (None, "local")  # JSON logs
    assert "FROM debian:bookworm-slim" in stage["text"]
    assert "COPY deploy/runtime-packages.txt" in stage["text"]
    assert "runtime-packages.txt | xargs apt-get install" in stage["text"]
    assert runtime_packages() and not [p for p in runtime_packages() if p.endswith("-dev")]
    # Every stage's RUN fails when any command of a pipe fails.
    with open(DOCKERFILE) as f:
        text = f.read()
    assert text.count('SHELL ["/bin/bash", "-o", "pipefail", "-c"]') == text.count("\nFROM ")
    # The health port is exposed and is where the worker listens.
    assert stage["expose"] == [stage["env"]["VX_WORKER_HEALTH_ADDRESS"].rsplit(":", 1)[1]]
    # Sessions are cut before `docker stop` (10 s) kills the worker.
    assert seconds(stage["env"]["VX_WORKER_SHUTDOWN_TIMEOUT"]) < 10


@pytest.fixture(scope="module")
def image_root(tmp_path_factory):
    if not VX or not os.path.exists(VX):
        pytest.skip("needs the built vx (VX_BIN)")
    path = tmp_path_factory.mktemp("image") / "root"
    debian_root.make(path, runtime_packages())
    # The stage's RUN as the Dockerfile runs it (continued lines joined), in its SHELL.
    stage = run_stage()
    subprocess.run(["cp", PACKAGE_LIST, str(path / "tmp/runtime-packages.txt")], check=True)
    r = debian_root.run(path, stage["shell"] + [stage["run"]], timeout=600)
    assert r.returncode == 0, r.stdout[-2000:] + r.stderr[-2000:]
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


def worker_pid(pid):
    """The vx process below the root's wrapper processes."""
    todo = [pid]
    while todo:
        p = todo.pop()
        with open(f"/proc/{p}/cmdline", "rb") as f:
            if f.read().split(b"\0")[0] == b"vx":
                return p
        for task in os.listdir(f"/proc/{p}/task"):
            with open(f"/proc/{p}/task/{task}/children") as f:
                todo += [int(c) for c in f.read().split()]
    raise AssertionError("no vx process below " + str(pid))


def test_the_image_user_and_group_are_vx_10001(image_root):
    stage = run_stage()
    r = debian_root.run(image_root, ["getent", "passwd", stage["uid"]])
    assert r.stdout.startswith(f"vx:x:{stage['uid']}:{stage['gid']}:"), r.stdout
    r = debian_root.run(image_root, ["getent", "group", stage["gid"]])
    assert r.stdout.startswith(f"vx:x:{stage['gid']}:"), r.stdout


@pytest.mark.skipif(not os.path.exists(RELAY_BIN), reason="needs the Go test peer (scripts/setup-peers.sh)")
def test_docker_stop_finds_the_worker_gone_with_a_session_open(image_root):
    """SIGTERM with a psql session open: the worker drains for the image's
    shutdown timeout, then ends the session and exits, before the 10 s
    after which `docker stop` kills it."""
    if pg_bindir() is None:
        pytest.skip("PostgreSQL server binaries are not installed")
    stage = run_stage()
    pg = PgServer()
    pg.start()
    relay = Relay()
    session = worker = None
    try:
        env = dict(stage["env"], WORKER_TOKEN=TOKEN, POSTGRES_CONNECTION_STRING="main=" + pg.conninfo(),
                   VX_RELAY_URL=relay.connect_url, VX_WORKER_HEALTH_ADDRESS=f"127.0.0.1:{free_port()}")
        args = ["setpriv", "--reuid=vx", "--regid=vx", "--init-groups", "env"] + \
               [f"{k}={v}" for k, v in env.items()] + stage["entrypoint"]
        worker = LineLog(debian_root.popen(image_root, args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                           text=True))
        worker.wait_for("started serving requests", timeout=60)
        session = subprocess.Popen(["psql", "-X", "-q", "-A", "-t",
                                    f"host=127.0.0.1 port={relay.pg_port} user=u dbname=d sslmode=disable"],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        session.stdin.write("select 'open';\n")
        session.stdin.flush()
        assert session.stdout.readline().strip() == "open"
        # To the worker itself, as a container engine signals its process 1
        # (the root's wrappers do not pass signals on to another user).
        start = time.monotonic()
        os.kill(worker_pid(worker.proc.pid), signal.SIGTERM)
        rc = worker.proc.wait(timeout=30)
        took = time.monotonic() - start
        print(f"the worker exited {took:.2f} s after SIGTERM with a session open")
        assert took < 10, worker.log()
        assert took >= seconds(stage["env"]["VX_WORKER_SHUTDOWN_TIMEOUT"]) - 0.5, worker.log()
        assert rc == 0, worker.log()
    finally:
        if session is not None:
            session.kill()
            session.wait()
        if worker is not None and worker.proc.poll() is None:
            worker.proc.kill()
        relay.close()
        pg.cleanup()
