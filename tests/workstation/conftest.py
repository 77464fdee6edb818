"""Fixtures for the workstation tests: the cloud API stand-in with its test
CA, and a signed-in user (token in the kernel key ring) with a current
organization, all under a temporary home directory."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import uuid

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "standin", "cloudapi"))
sys.path.insert(0, os.path.join(HERE, "..", "standin", "service"))
from pki import TestCA  # noqa: E402
from procs import keyctl_usable  # noqa: E402
from standin import CloudAPI  # noqa: E402

ORG = "test-org"


class Service:
    """What the tests set on the cloud API stand-in for the one organization."""

    def __init__(self, api):
        self.api = api
        self.url = api.url

    def set_state(self, clusters=(), databases=(), cert_override=None):
        st = self.api.state()
        st["failures"] = {}
        if cert_override is not None:
            st["failures"]["POST /v1/org/%s/certificate" % ORG] = {"status": 200, "body": {"cert": cert_override}}
        self.api.put_state(st)
        self.api.set_org(ORG, clusters=list(clusters), databases=list(databases))

    def requests(self):
        return self.api.requests()


class Workstation:
    """One user's machine: home directory, environment and the vx binary."""

    def __init__(self, home, env, api, ca, vx, conf_dir_name):
        self.home, self.env, self.api, self.ca, self.vx = home, env, api, ca, vx
        self.conf_dir_name = conf_dir_name

    def run(self, *args, check=True, env=None, timeout=60):
        e = dict(self.env, **(env or {}))
        r = subprocess.run([self.vx, *args], env=e, capture_output=True, text=True, timeout=timeout,
                           stdin=subprocess.DEVNULL)
        if check and r.returncode != 0:
            raise AssertionError("vx %s failed (%d):\nstdout: %s\nstderr: %s" % (" ".join(args), r.returncode,
                                                                                 r.stdout, r.stderr))
        return r

    @property
    def kubeconfig(self):
        return os.path.join(self.home, ".kube", "config")


@pytest.fixture(scope="session")
def vx_bin():
    path = os.environ.get("VX_DEV_BIN") or os.environ.get("VX_BIN")
    if not path or not os.path.exists(path):
        pytest.skip("VX_DEV_BIN/VX_BIN not set: run through ctest")
    return path


@pytest.fixture()
def workstation(vx_bin, tmp_path):
    if not keyctl_usable("vx-ws-probe"):
        pytest.skip("the kernel key ring (keyctl @u) is not usable here, so no login can be stored")
    # A blank in the home directory exercises the quoting of file paths.
    home = tempfile.mkdtemp(prefix="vx home ")
    token = "test-token-" + uuid.uuid4().hex
    ca_dir = str(tmp_path / "ca")
    api = CloudAPI(tokens=[token], ca_dir=ca_dir)
    service = "vx-ws-" + uuid.uuid4().hex[:12]
    token_json = json.dumps({"access_token": token, "token_type": "Bearer", "expiry": "0001-01-01T00:00:00Z"})
    key_id = subprocess.run(["keyctl", "add", "user", service + ":authtoken", token_json, "@u"],
                            check=True, capture_output=True, text=True).stdout.strip()
    conf_dir_name = ".velmora-cloud-dev" if vx_bin.endswith("-dev") else ".velmora-cloud"
    os.makedirs(os.path.join(home, conf_dir_name))
    with open(os.path.join(home, conf_dir_name, "config"), "w") as f:
        f.write('current_context = "%s"\n\n[context]\n  [context.%s]\n    org = "%s"\n' % (ORG, ORG, ORG))
    env = {k: v for k, v in os.environ.items() if not k.startswith(("VX_", "VELMORA", "KUBECONFIG"))}
    env.update({
        "HOME": home,
        "NO_COLOR": "1",
        "VX_API_URL": api.url,
        "VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS": "keyctl",
        "VELMORA_CLOUD_KEYRING_NAME": service,
    })
    svc = Service(api)
    svc.set_state()
    try:
        yield Workstation(home, env, svc, TestCA.load(ca_dir), vx_bin, conf_dir_name)
    finally:
        subprocess.run(["keyctl", "unlink", key_id, "@u"], capture_output=True)
        # What the commands may have added beside the login (cached Kubernetes credentials).
        for item in ("authtoken", "kubecredentials"):
            found = subprocess.run(["keyctl", "search", "@u", "user", service + ":" + item], capture_output=True,
                                   text=True)
            if found.returncode == 0:
                subprocess.run(["keyctl", "unlink", found.stdout.strip(), "@u"], capture_output=True)
        api.close()
        shutil.rmtree(home, ignore_errors=True)
