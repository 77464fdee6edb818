"""Shared fixtures for the lib/aws tests: free ports, a moto server, and a
runner for the aws_probe tool with a clean AWS environment."""
import json
import os
import shutil
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standin", "service"))
from moto_server import moto_url  # noqa: E402,F401 (a fixture; tests/idc takes it from here)
from procs import free_port  # noqa: E402,F401 (tests/idc takes it from here)

PROBE = os.environ.get("VX_AWS_PROBE", "")


def clean_env(home, **extra):
    """An environment without the caller's AWS settings; metadata lookups off."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("AWS_")}
    env["HOME"] = str(home)
    env["AWS_EC2_METADATA_DISABLED"] = "true"
    env.update({k: str(v) for k, v in extra.items()})
    return env


class Probe:
    def __init__(self, env):
        self.env = env

    def __call__(self, op, payload=None, env=None):
        out = subprocess.run([PROBE, op, json.dumps(payload or {})], env={**self.env, **(env or {})},
                             capture_output=True, text=True, timeout=120)
        assert out.returncode == 0, out.stderr
        return json.loads(out.stdout)

    def ok(self, op, payload=None, env=None):
        r = self(op, payload, env)
        assert "ok" in r, r
        return r["ok"]

    def run(self, args, env=None, **kw):
        return subprocess.run([PROBE, *args], env={**self.env, **(env or {})}, capture_output=True, text=True,
                              timeout=120, **kw)


@pytest.fixture(scope="session")
def probe_bin():
    if not PROBE or not os.path.exists(PROBE):
        pytest.skip("VX_AWS_PROBE is not set to the built aws_probe tool")
    return PROBE


@pytest.fixture
def home(tmp_path):
    (tmp_path / ".aws").mkdir()
    return tmp_path


@pytest.fixture
def moto_env(moto_url, home):
    return clean_env(home, AWS_ENDPOINT_URL=moto_url, AWS_ACCESS_KEY_ID="testing", AWS_SECRET_ACCESS_KEY="testing",
                     AWS_REGION="us-east-1")


@pytest.fixture
def probe(probe_bin, moto_env):
    return Probe(moto_env)


@pytest.fixture
def boto(moto_url):
    import boto3

    def client(service, region="us-east-1"):
        return boto3.client(service, endpoint_url=moto_url, region_name=region, aws_access_key_id="testing",
                            aws_secret_access_key="testing")
    return client
