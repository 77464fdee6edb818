"""The pieces of a `vx pg proxy` run against the local stand-in service, for
the tests and the benchmark: a real worker offering the database, a user
whose login is in the kernel key ring, and the proxy itself."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "standin", "service"))
import standin_service  # noqa: E402
from procs import LineLog, until  # noqa: E402

DB = standin_service.DATABASE
WORKER_TOKEN = "proxy-worker-token"


def start_worker(vx, svc, directory):
    """`vx worker up` offering the stand-in's database; returns the process once it serves."""
    st = svc.api.state()
    st["orgs"]["demo"]["workerTokens"] = [{"id": "wt_proxy", "name": "proxy", "token": WORKER_TOKEN}]
    svc.api.put_state(st)
    log_path = os.path.join(directory, "worker.log")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("VX_", "VELMORA"))}
    env.update(svc.env(), NO_COLOR="1")
    with open(log_path, "w") as log:
        p = subprocess.Popen([vx, "worker", "up", "--worker-token", WORKER_TOKEN, "--postgres",
                              DB + "=" + svc.info["postgres_connection_string"]], env=env, stdin=subprocess.DEVNULL,
                             stdout=log, stderr=subprocess.STDOUT)
    until(lambda: "started serving requests" in open(log_path).read() or p.poll() is not None, "the worker", 90)
    assert p.poll() is None, open(log_path).read()
    until(lambda: any(DB in r["databases"] for r in svc.relay_state()["registrations"]), "the registration", 30)
    return p


def make_user(vx, svc):
    """A signed-in user of the stand-in's organization (call cleanup() after)."""
    token = "proxy-user-" + uuid.uuid4().hex
    st = svc.api.state()
    st["tokens"] = list(st.get("tokens", [])) + [token]
    svc.api.put_state(st)
    name = "vx-pgproxy-" + uuid.uuid4().hex[:12]
    token_json = json.dumps({"access_token": token, "token_type": "Bearer", "expiry": "0001-01-01T00:00:00Z"})
    key_id = subprocess.run(["keyctl", "add", "user", name + ":authtoken", token_json, "@u"], check=True,
                            capture_output=True, text=True).stdout.strip()
    home = tempfile.mkdtemp(prefix="vx-pgproxy-home-")
    os.makedirs(os.path.join(home, ".velmora-cloud"))
    with open(os.path.join(home, ".velmora-cloud", "config"), "w") as f:
        f.write('current_context = "demo"\n\n[context]\n  [context.demo]\n    org = "demo"\n')
    env = {k: v for k, v in os.environ.items() if not k.startswith(("VX_", "VELMORA", "PG"))}
    env.update(svc.env(), HOME=home, NO_COLOR="1", VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS="keyctl",
               VELMORA_CLOUD_KEYRING_NAME=name)

    def cleanup():
        subprocess.run(["keyctl", "unlink", key_id, "@u"], capture_output=True)
        shutil.rmtree(home, ignore_errors=True)
    u = User(vx, svc, home, env)
    u.cleanup = cleanup
    return u


class User:
    """One workstation: home directory, environment, the login in the key ring."""

    def __init__(self, vx, svc, home, env):
        self.vx, self.svc, self.home, self.env = vx, svc, home, env

    def relay_flags(self):
        return ["--server-host", self.svc.info["pg_relay_host"], "--server-port", str(self.svc.info["pg_relay_port"])]

    def run(self, *args, check=True, timeout=60, env=None):
        r = subprocess.run([self.vx, *args], env=dict(self.env, **(env or {})), capture_output=True, text=True,
                           timeout=timeout, stdin=subprocess.DEVNULL)
        if check and r.returncode != 0:
            raise AssertionError("vx %s failed (%d):\n%s%s" % (" ".join(args), r.returncode, r.stdout, r.stderr))
        return r

    def proxy(self, *args, env=None):
        """Starts `vx pg proxy --port 0` with debug logs; returns a Proxy once it listens."""
        p = subprocess.Popen([self.vx, "--verbose", "pg", *self.relay_flags(), "proxy", "--database", DB, "--port", "0",
                              *args], env=dict(self.env, **(env or {})), stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        return Proxy(p)


class Proxy:
    START = re.compile(r'^\[i\] Listening on 127\.0\.0\.1:(\d+) for database "shop": '
                       r'psql "host=127\.0\.0\.1 port=(\d+) dbname=shop user=(\S+)"$')

    def __init__(self, proc):
        self.proc = proc
        self.log = LineLog(proc)
        line = until(lambda: next((l for l in self.log.lines if self.START.match(l)), None) or
                     (proc.poll() is not None and "ended"), "the proxy to listen", timeout=60)
        if line == "ended":
            raise AssertionError("the proxy ended: " + "\n".join(self.log.lines))
        m = self.START.match(line)
        assert m.group(1) == m.group(2), line
        self.port = int(m.group(1))
        self.user = m.group(3)
        self.start_line = line

    def dsn(self, **extra):
        parts = {"host": "127.0.0.1", "port": str(self.port), "dbname": DB, "connect_timeout": "20"}
        parts.update(extra)
        return " ".join("%s=%s" % kv for kv in parts.items())

    def text(self):
        return "\n".join(self.log.lines)

    def stop(self, sig=signal.SIGTERM, timeout=30):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise

    def fds(self):
        return len(os.listdir("/proc/%d/fd" % self.proc.pid))

    def rss_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0


