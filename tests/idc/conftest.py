"""Fixtures for the aws-idc and stack deployer tests: moto (tests/aws), the
cloud API stand-in (tests/standin/cloudapi), the scripted CloudFormation
stand-in, a logged-in home directory and vx driven through a
pseudo-terminal."""
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import urllib.request
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "standin", "cloudapi"))
from standin import CloudAPI  # noqa: E402

_spec = importlib.util.spec_from_file_location("aws_fixtures", os.path.join(ROOT, "tests", "aws", "conftest.py"))
aws_fixtures = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(aws_fixtures)
moto_url = aws_fixtures.moto_url  # the session's moto server
free_port = aws_fixtures.free_port

ORG = "acme"
ORG_ID = "org_2bCdE"
PRINCIPAL = "999988887777"


@pytest.fixture(scope="session")
def vx_bin():
    path = os.environ.get("VX_BIN")
    if not path or not os.path.exists(path):
        pytest.skip("VX_BIN not set: run through ctest")
    return path


def _keyctl_usable():
    if not shutil.which("keyctl"):
        return False
    r = subprocess.run(["keyctl", "show", "@u"], capture_output=True)
    return r.returncode == 0


class Home:
    """A logged-in home directory with the current organization set."""

    def __init__(self, vx, env, api):
        self.vx, self.env, self.api = vx, env, api

    def with_env(self, **extra):
        return dict(self.env, **{k: str(v) for k, v in extra.items()})

    def run(self, *args, env=None, timeout=120):
        return subprocess.run([self.vx, *args], env=dict(self.env, **(env or {})), capture_output=True, text=True,
                              timeout=timeout, stdin=subprocess.DEVNULL)

    def spawn(self, *args, env=None, timeout=60):
        import pexpect
        return pexpect.spawn(self.vx, list(args), env=dict(self.env, **(env or {})), encoding="utf-8",
                             timeout=timeout, dimensions=(50, 200))


@pytest.fixture()
def home(vx_bin, tmp_path):
    if not _keyctl_usable():
        pytest.skip("the kernel key ring (keyctl @u) is not usable here, so no login can be stored")
    try:
        import pexpect  # noqa: F401
    except ImportError:
        pytest.skip("pexpect is not installed")
    h = tempfile.mkdtemp(prefix="vx-idc-")
    token = "test-token-" + uuid.uuid4().hex
    api = CloudAPI(tokens=[token], ca_dir=str(tmp_path / "ca"))
    api.patch(organizations=[{"id": ORG_ID, "name": "Acme", "slug": ORG}], awsPrincipal={"accountId": PRINCIPAL})
    api.set_org(ORG)
    service = "vx-idc-" + uuid.uuid4().hex[:12]
    token_json = json.dumps({"access_token": token, "token_type": "Bearer", "expiry": "0001-01-01T00:00:00Z"})
    key_id = subprocess.run(["keyctl", "add", "user", service + ":authtoken", token_json, "@u"], check=True,
                            capture_output=True, text=True).stdout.strip()
    os.makedirs(os.path.join(h, ".velmora-cloud"))
    with open(os.path.join(h, ".velmora-cloud", "config"), "w") as f:
        f.write('current_context = "%s"\n\n[context]\n  [context.%s]\n    org = "%s"\n' % (ORG, ORG, ORG))
    env = {k: v for k, v in os.environ.items() if not k.startswith(("VX_", "VELMORA", "AWS_"))}
    env.update({
        "HOME": h,
        "NO_COLOR": "1",
        "TERM": "xterm",
        "VX_API_URL": api.url,
        "VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS": "keyctl",
        "VELMORA_CLOUD_KEYRING_NAME": service,
        "AWS_EC2_METADATA_DISABLED": "true",
        "AWS_ACCESS_KEY_ID": "testing",
        "AWS_SECRET_ACCESS_KEY": "testing",
        "AWS_REGION": "us-east-1",
    })
    try:
        yield Home(vx_bin, env, api)
    finally:
        subprocess.run(["keyctl", "unlink", key_id, "@u"], capture_output=True)
        api.close()
        shutil.rmtree(h, ignore_errors=True)


@pytest.fixture()
def aws_home(vx_bin):
    """A home directory without a Velmora Cloud login: enough for commands
    that only talk to AWS (aws-idc remove)."""
    h = tempfile.mkdtemp(prefix="vx-idc-")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("VX_", "VELMORA", "AWS_"))}
    env.update({"HOME": h, "NO_COLOR": "1", "TERM": "xterm", "AWS_EC2_METADATA_DISABLED": "true",
                "AWS_ACCESS_KEY_ID": "testing", "AWS_SECRET_ACCESS_KEY": "testing", "AWS_REGION": "us-east-1"})
    try:
        yield Home(vx_bin, env, None)
    finally:
        shutil.rmtree(h, ignore_errors=True)


@pytest.fixture()
def moto(moto_url):
    """moto with an organization; reset between tests."""
    import boto3
    urllib.request.urlopen(urllib.request.Request(moto_url + "/moto-api/reset", method="POST"))

    def client(service):
        return boto3.client(service, endpoint_url=moto_url, region_name="us-east-1", aws_access_key_id="testing",
                            aws_secret_access_key="testing")
    client("organizations").create_organization(FeatureSet="ALL")
    client.url = moto_url
    return client


class _Server:
    def __init__(self, handler):
        self.srv = ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = "http://127.0.0.1:%d" % self.srv.server_address[1]
        threading.Thread(target=self.srv.serve_forever, daemon=True).start()

    def close(self):
        self.srv.shutdown()
        self.srv.server_close()


@pytest.fixture()
def sso_instances():
    """An SSO Admin endpoint answering ListInstances with the given instances."""
    servers = []

    def start(instances):
        class H(BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                body = json.dumps({"Instances": instances}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/x-amz-json-1.1")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
        s = _Server(H)
        servers.append(s)
        return s.url
    yield start
    for s in servers:
        s.close()


class CfnStandin:
    def __init__(self, scenario, tmp_path):
        path = tmp_path / ("scenario-%s.json" % uuid.uuid4().hex[:8])
        path.write_text(json.dumps(scenario))
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "cfn_standin.py"), "--scenario", str(path)],
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().strip()
        assert line.startswith("listening on "), line
        self.url = line.split()[-1]

    def calls(self):
        with urllib.request.urlopen(self.url + "/_standin/calls") as r:
            return json.load(r)

    def actions(self):
        return [c["Action"] for c in self.calls()]

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


@pytest.fixture()
def cfn_standin(tmp_path):
    made = []

    def start(scenario):
        s = CfnStandin(scenario, tmp_path)
        made.append(s)
        return s
    yield start
    for s in made:
        s.close()
