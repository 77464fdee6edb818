"""scripts/demo.sh end to end, with a sentinel home directory that must stay
untouched; and a demo whose step fails still stops everything it started."""
import glob
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

import pytest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DEMO = os.path.join(ROOT, "scripts", "demo.sh")
sys.path.insert(0, os.path.join(ROOT, "tests", "standin", "service"))
import standin_service  # noqa: E402
from procs import wait_port_free  # noqa: E402

STEPS = ["Start the local stand-in service", "Sign in", "Current organization",
         "Run a worker with a database and a cluster", "List workers", "Query the database through the worker",
         "Reach the cluster through the worker", "Shut down"]


@pytest.fixture()
def build_dir():
    vx = os.environ.get("VX_BIN")
    if not vx or not os.path.exists(vx):
        pytest.skip("VX_BIN not set: run through ctest")
    missing = standin_service.missing_pieces()
    missing += [p for p in ("chromium", "kubectl", "psql") if shutil.which(p) is None]
    if not os.path.isdir(os.path.join(ROOT, "tests", "login", "node_modules", "playwright-core")):
        missing.append("playwright-core (scripts/setup-peers.sh)")
    if not (shutil.which("gnome-keyring-daemon") and shutil.which("dbus-run-session")) and not shutil.which("keyctl"):
        missing.append("a headless credential store (gnome-keyring with dbus, or keyutils)")
    if missing:
        pytest.skip("the demo needs: " + ", ".join(missing))
    return os.path.dirname(os.path.dirname(vx))


def demo_dir_of(out):
    """The run's own working directory, from the home it announces."""
    m = re.search(r"temporary home: (\S+)/home", out)
    assert m, out
    return m.group(1)


def processes_mentioning(text):
    found = []
    for d in glob.glob("/proc/[0-9]*"):
        try:
            with open(d + "/cmdline", "rb") as f:
                if text.encode() in f.read():
                    found.append(int(os.path.basename(d)))
        except OSError:
            pass
    return found


def keyctl_usable():
    return shutil.which("keyctl") and subprocess.run(["keyctl", "show", "@u"], capture_output=True).returncode == 0


def user_keys():
    r = subprocess.run(["keyctl", "rlist", "@u"], capture_output=True, text=True)
    names = []
    for key in r.stdout.split():
        d = subprocess.run(["keyctl", "describe", key], capture_output=True, text=True).stdout
        names.append(d.strip())
    return names


def run_demo(build, home, keyring=None, wait_for_port=True):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("VX_", "VELMORA", "DEMO_"))}
    env.update(HOME=home, NO_COLOR="1", TMPDIR=tempfile.gettempdir())
    if keyring:
        env["DEMO_KEYRING"] = keyring
    if wait_for_port:
        wait_port_free(18900)  # vx login's callback port: another run on this machine may hold it
    return subprocess.run([DEMO, build], env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=600)


def test_demo_runs_every_step_and_leaves_the_home_alone(build_dir, tmp_path):
    home = tmp_path / "real-home"
    home.mkdir()
    (home / ".kube").mkdir()
    (home / ".kube" / "config").write_text("apiVersion: v1\nkind: Config\n")
    r = run_demo(build_dir, str(home))
    out = r.stdout + r.stderr
    assert r.returncode == 0, out
    for step in STEPS:
        assert "==> " + step in out
    for typed in ("$ vx login", "$ vx org current", "$ vx worker list", "$ vx kube config update", "kubectl --context"):
        assert typed in out
    assert "Successfully logged in" in out
    assert "Current organization: demo" in out
    assert re.search(r'\["shop"\]\s+\["demo-cluster"\]', out), out
    assert re.search(r"kettle \|\s+12", out), out          # the query came back through the worker
    assert re.search(r"^\s+shop\s+Active", out, re.M), out  # and so did the namespace listing
    summary = out[out.index("Summary"):]
    for step in STEPS + ["total"]:
        assert re.search(re.escape(step) + r"\s+\d+\.\d+s", summary), summary
    # The caller's home is as it was, and nothing is left behind.
    assert sorted(p.name for p in home.rglob("*")) == [".kube", "config"]
    assert (home / ".kube" / "config").read_text() == "apiVersion: v1\nkind: Config\n"
    assert not os.path.exists(demo_dir_of(out))


def test_a_failing_step_stops_everything_and_says_so(build_dir, tmp_path):
    # A vx whose `worker list` fails: the demo must fail there and clean up.
    fake_build = tmp_path / "build"
    (fake_build / "bin").mkdir(parents=True)
    vx = fake_build / "bin" / "vx"
    vx.write_text('#!/bin/sh\n[ "$1 $2" = "worker list" ] && { echo "boom" >&2; exit 1; }\nexec %s "$@"\n'
                  % os.path.join(build_dir, "bin", "vx"))
    vx.chmod(0o755)
    home = tmp_path / "real-home"
    home.mkdir()
    r = run_demo(str(fake_build), str(home))
    out = r.stdout + r.stderr
    assert r.returncode != 0, out
    assert "demo failed" in out
    assert "==> List workers" in out and "==> Query the database" not in out, out
    work = demo_dir_of(out)
    assert not os.path.exists(work)
    assert not processes_mentioning(work + "/"), out  # this run's processes, not another run's
    assert list(home.iterdir()) == []


def test_a_sign_in_that_cannot_start_stops_the_demo_with_its_reason(build_dir, tmp_path):
    # Another sign-in holds the callback port: vx login ends at once, and the
    # demo says so instead of waiting for a browser that never starts.
    home = tmp_path / "real-home"
    home.mkdir()
    wait_port_free(18900)
    with socket.socket() as holder:
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("127.0.0.1", 18900))
        holder.listen()
        r = run_demo(build_dir, str(home), wait_for_port=False)
    out = r.stdout + r.stderr
    assert r.returncode != 0, out
    assert "demo: vx login failed" in out, out
    assert "listen tcp 127.0.0.1:18900: bind: address already in use" in out, out
    assert "the browser did not sign in" not in out, out
    assert "==> Current organization" not in out, out
    work = demo_dir_of(out)
    assert not os.path.exists(work)
    assert not processes_mentioning(work + "/"), out
    assert list(home.iterdir()) == []


def test_demo_with_the_kernel_key_ring_removes_its_token(build_dir, tmp_path):
    if not keyctl_usable():
        pytest.skip("the kernel key ring (keyctl @u) is not usable here")
    home = tmp_path / "real-home"
    home.mkdir()
    r = run_demo(build_dir, str(home), keyring="keyctl")
    out = r.stdout + r.stderr
    assert r.returncode == 0, out
    assert "token store: the kernel key ring" in out
    assert not [k for k in user_keys() if "vx-demo-" in k]
    assert list(home.iterdir()) == []
