"""Fixtures of the `vx oss` tests: the stand-in deployment and registry,
moto (CloudFormation, S3, STS, IAM, SSM, CloudWatch Logs), the Lambda
stand-in, s3rver as the registry bucket mirror, a fresh home and credential
store per test, and runners for vx (plain or on a terminal)."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import uuid

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "standin", "service"))
from moto_server import moto_url  # noqa: E402,F401 (a fixture)
from procs import keyctl_usable, terminal_text, until  # noqa: E402,F401 (the tests import until from here)
from standins import Deployment, Registry, provider  # noqa: E402,F401

LAMBDA_STANDIN = os.path.join(HERE, "..", "aws", "lambda_standin", "standin.py")


@pytest.fixture(scope="session")
def vx_bin():
    b = os.environ.get("VX_BIN")
    if not b or not os.path.exists(b):
        pytest.skip("VX_BIN not set: run through ctest")
    return b


def start_line_server(argv, prefix, cwd=None):
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, cwd=cwd)
    line = proc.stdout.readline()
    if not line.startswith(prefix):
        proc.kill()
        raise RuntimeError(f"{argv[:2]} did not start: {line!r}")
    threading.Thread(target=lambda: [None for _ in proc.stdout], daemon=True).start()
    return proc, line[len(prefix):].strip()


@pytest.fixture
def boto(moto_url):
    import boto3

    def client(service, region="us-east-1"):
        return boto3.client(service, endpoint_url=moto_url, region_name=region, aws_access_key_id="testing",
                            aws_secret_access_key="testing")
    return client


@pytest.fixture
def reset_moto(moto_url):
    urllib.request.urlopen(urllib.request.Request(moto_url + "/moto-api/reset", method="POST"), timeout=10)


class LambdaStandin:
    def __init__(self, functions, tmp):
        path = os.path.join(tmp, "functions.json")
        with open(path, "w") as f:
            json.dump(functions, f)
        self.proc, self.url = start_line_server(
            [sys.executable, LAMBDA_STANDIN, "--functions", path, "--access-key", "testing", "--secret-key", "testing"],
            "listening on ")

    def invocations(self):
        with urllib.request.urlopen(self.url + "/_standin/invocations", timeout=10) as r:
            return json.load(r)

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


@pytest.fixture
def lambda_standin(tmp_path):
    made = []

    def make(functions):
        s = LambdaStandin(functions, str(tmp_path))
        made.append(s)
        return s
    yield make
    for s in made:
        s.close()


@pytest.fixture(scope="session")
def s3rver(tmp_path_factory):
    if not os.path.isdir(os.path.join(HERE, "..", "aws", "peers", "node_modules", "@20minutes", "s3rver")):
        pytest.skip("@20minutes/s3rver is not installed: run scripts/setup-peers.sh")
    d = tmp_path_factory.mktemp("s3rver")
    proc, url = start_line_server(["node", os.path.join(HERE, "s3rver.mjs"), str(d), "registry", "presign"],
                                  "LISTENING ")
    yield url
    proc.terminate()
    proc.wait(timeout=10)


@pytest.fixture
def s3rver_client(s3rver):
    import boto3
    return boto3.client("s3", endpoint_url=s3rver, region_name="us-east-1", aws_access_key_id="S3RVER",
                        aws_secret_access_key="S3RVER")


class Run:
    """One vx process on a terminal: its screen output is collected and the
    test types answers."""

    def __init__(self, argv, env):
        import pty
        master, slave = pty.openpty()
        self.master = master
        self.out = ""
        self.proc = subprocess.Popen(argv, env=env, stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for text in terminal_text(self.master):
            self.out += text

    def wait_for(self, text, timeout=30):
        until(lambda: text in self.out or self.proc.poll() is not None, f"{text!r} on the terminal:\n{self.out}",
              timeout)
        assert text in self.out, self.out

    def type(self, text):
        os.write(self.master, text.encode())

    def wait(self, timeout=60):
        rc = self.proc.wait(timeout=timeout)
        time.sleep(0.1)
        return rc

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Home:
    """A fresh home, deployment configuration and credential store for vx."""

    def __init__(self, vx, extra_env=None):
        self.vx = vx
        self.dir = tempfile.mkdtemp(prefix="vx-oss-home-")
        self.service = "vx-oss-" + uuid.uuid4().hex[:12]
        self.runs = []
        env = {k: v for k, v in os.environ.items() if not k.startswith(("VX_", "VELMORA", "BROWSER", "AWS_"))}
        env.update({
            "HOME": self.dir,
            "NO_COLOR": "1",
            "VELMORA_KEYRING_ALLOWED_BACKENDS": "keyctl",
            "VELMORA_KEYRING_NAME": self.service,
            "AWS_EC2_METADATA_DISABLED": "true",
            "BROWSER": "true",
        })
        env.update(extra_env or {})
        self.env = env

    @property
    def config_path(self):
        return os.path.join(self.dir, ".velmora", "config")

    def config(self):
        try:
            with open(self.config_path) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def write_config(self, text):
        os.makedirs(os.path.dirname(self.config_path), exist_ok=True)
        with open(self.config_path, "w") as f:
            f.write(text)

    def use_deployment(self, dep, api_url=True):
        text = f'current_context = "default"\n[context.default]\ndashboard_url = "{dep.url}"\n'
        if api_url:
            text += f'api_url = "{dep.url}"\n'
        self.write_config(text)

    def _key(self, context):
        return f"{self.service}:authtoken_{context}"

    def store_token(self, access_token, context="default", expiry="0001-01-01T00:00:00Z", refresh_token=None):
        tok = {"access_token": access_token, "token_type": "Bearer", "expiry": expiry}
        if refresh_token:
            tok["refresh_token"] = refresh_token
        subprocess.run(["keyctl", "add", "user", self._key(context), json.dumps(tok), "@u"], check=True,
                       capture_output=True)

    def stored_token(self, context="default"):
        r = subprocess.run(["keyctl", "search", "@u", "user", self._key(context)], capture_output=True, text=True)
        if r.returncode != 0:
            return None
        data = subprocess.run(["keyctl", "pipe", r.stdout.strip()], capture_output=True, text=True, check=True)
        return json.loads(data.stdout)

    def run(self, *args, env=None, timeout=120, input=None):
        return subprocess.run([self.vx, *args], env=dict(self.env, **(env or {})), capture_output=True, text=True,
                              timeout=timeout, input=input if input is not None else "")

    def start_tty(self, *args, env=None):
        r = Run([self.vx, *args], dict(self.env, **(env or {})))
        self.runs.append(r)
        return r

    def cleanup(self):
        for r in self.runs:
            r.kill()
        for ctx in ("default",):
            r = subprocess.run(["keyctl", "search", "@u", "user", self._key(ctx)], capture_output=True, text=True)
            if r.returncode == 0:
                subprocess.run(["keyctl", "unlink", r.stdout.strip(), "@u"], capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture
def home(vx_bin):
    if not keyctl_usable("vx-oss-probe"):
        pytest.skip("the kernel key ring (keyctl @u) is not usable here, so no sign-in can be stored")
    h = Home(vx_bin)
    yield h
    h.cleanup()


@pytest.fixture
def deployment():
    with Deployment() as d:
        yield d


@pytest.fixture
def registry():
    with Registry() as r:
        yield r


def aws_env(moto_url, **extra):
    env = {"AWS_ENDPOINT_URL": moto_url, "AWS_ACCESS_KEY_ID": "testing", "AWS_SECRET_ACCESS_KEY": "testing",
           "AWS_REGION": "us-east-1"}
    env.update(extra)
    return env
