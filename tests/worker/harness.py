"""Processes for the worker tests: the Go test peer (relay/: Connect
WorkerService, go-libp2p relay peer, Postgres front end) and the worker
itself, with helpers to wait for log lines."""

import json
import os
import signal
import subprocess
import sys
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "standin", "service"))
from procs import LineLog, until  # noqa: E402
RELAY_BIN = os.path.join(HERE, "relay", "bin", "relay")
TOKEN = "test-worker-token"


def worker_command():
    """`vx worker up` when the command tree has it, else the test driver of
    the same action (tests/worker/worker_driver.cpp)."""
    vx = os.environ.get("VX_BIN")
    if vx and os.path.exists(vx):
        r = subprocess.run([vx, "worker", "up", "--help"], capture_output=True, text=True)
        if r.returncode == 0 and "worker-token" in (r.stdout + r.stderr):
            return [vx, "worker", "up"]
    drv = os.environ.get("VX_WORKER_DRIVER") or os.path.join(os.environ.get("VX_BUILD_DIR", ""), "bin",
                                                              "vx_worker_driver")
    if drv and os.path.exists(drv):
        return [drv]
    return None


class Relay:
    """The Go test peer."""

    def __init__(self, token=TOKEN, env=None):
        self.proc = subprocess.Popen([RELAY_BIN, "-token", token], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, env=dict(os.environ, **(env or {})))
        self.ports = json.loads(self.proc.stdout.readline())
        self.connect_url = f"http://127.0.0.1:{self.ports['connect']}/"
        self.pg_port = self.ports["pg"]

    def _call(self, path, method="POST"):
        req = urllib.request.Request(f"http://127.0.0.1:{self.ports['control']}{path}", method=method)
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                return r.read()
        except urllib.error.HTTPError as e:
            # The relay's error text says what went wrong on its side.
            raise AssertionError(f"relay control {path}: {e.code} {e.read().decode(errors='replace')}") from None

    def state(self):
        return json.loads(self._call("/state", method="GET"))

    def stop_relay(self):
        self._call("/relay/stop")

    def start_relay(self):
        self._call("/relay/start")

    def advertise_wrong_id(self):
        self._call("/peers/wrong-id")

    def stop_from_stranger(self):
        """Asks the worker, as a circuit relay would, to take a relayed
        connection from a peer it was not told about; the worker's answer."""
        # The relay's side of this (a fresh stream under a loaded machine) may
        # fail on its own; what the worker answers is what the test checks.
        for attempt in range(3):
            try:
                return self._call("/stop-from-stranger").decode()
            except AssertionError as e:
                if attempt == 2:
                    raise
                print(f"retrying: {e}", file=sys.stderr)
                time.sleep(0.5)

    def hostile(self, kind):
        """How GetPeers is answered from now on: "endless", "huge", "error",
        "trickle", or "" for properly."""
        self._call("/peers/hostile?kind=" + kind)

    def auth(self, ok):
        self._call("/auth/ok" if ok else "/auth/fail")

    def close(self):
        self.proc.kill()
        self.proc.wait()


class Worker(LineLog):
    """A running worker whose log lines are collected as they come."""

    def __init__(self, args, env=None, prefix=()):
        cmd = list(prefix) + worker_command()
        full_env = dict(os.environ, NO_COLOR="1", **(env or {}))
        for k in ("WORKER_TOKEN", "POSTGRES_CONNECTION_STRING", "RUNTIME", "KUBERNETES_CLUSTER_NAME",
                  "VX_WORKER_HEALTH_ADDRESS"):
            if not env or k not in env:
                full_env.pop(k, None)
        super().__init__(subprocess.Popen(cmd + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                          env=full_env))

    def stop(self, sig=signal.SIGTERM, timeout=15):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            rc = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("worker did not stop on signal:\n" + self.log())
        self.drain()
        return rc


def eventually(pred, timeout=10):
    """Waits until pred() is true."""
    until(pred, "a condition", timeout)


def psql(port, sql, timeout=60, check=True):
    """psql through the relay's Postgres front end (which takes any login)."""
    r = subprocess.run(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1",
                        f"host=127.0.0.1 port={port} user=anyone dbname=any sslmode=disable", "-c", sql],
                       capture_output=True, text=True, timeout=timeout)
    if check:
        assert r.returncode == 0, r.stderr
    return r
