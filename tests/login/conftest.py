"""Fixtures of the sign-in tests: the identity provider (oidc-provider), the
cloud API stand-in checking tokens at the provider's userinfo endpoint, a
fresh home directory per test, and a runner for vx that reads its log as
it goes."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import urllib.request
import uuid

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "standin", "cloudapi"))
sys.path.insert(0, os.path.join(HERE, "..", "standin", "service"))
from standin import CloudAPI  # noqa: E402
from form_agent import FormAgent  # noqa: E402
# The tests import port_free and until from here.
from procs import LineLog, keyctl_usable, port_free, terminal_text, until, wait_port_free  # noqa: E402,F401

CALLBACK = "http://localhost:18900"
# The start address vx login opens or prints: the start page and the key of the run.
START = re.compile(r"(?:Opening your web browser to|Open this address in a browser to sign in): "
                   r"(http://localhost:18900/login\?k=[0-9a-f]{32})$")


@pytest.fixture(scope="session")
def vx_bins():
    rel, dev = os.environ.get("VX_BIN"), os.environ.get("VX_DEV_BIN")
    if not rel or not os.path.exists(rel):
        pytest.skip("VX_BIN not set: run through ctest")
    return rel, dev


class IdP:
    def __init__(self, *args):
        if not os.path.isdir(os.path.join(HERE, "node_modules", "oidc-provider")):
            pytest.skip("oidc-provider is not installed: run scripts/setup-peers.sh")
        self.proc = subprocess.Popen(["node", os.path.join(HERE, "idp.js"), "--port", "0", *args], cwd=HERE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = ""
        while not line.startswith("LISTENING "):
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("identity provider did not start")
        self.issuer = line.split()[1]
        with urllib.request.urlopen(self.issuer + ".well-known/openid-configuration", timeout=10) as r:
            self.discovery = json.load(r)
        self.userinfo = self.discovery["userinfo_endpoint"]
        threading.Thread(target=self._drain, daemon=True).start()

    def _drain(self):
        for _ in self.proc.stdout:
            pass

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


@pytest.fixture(scope="session")
def idp():
    p = IdP()
    yield p
    p.close()


@pytest.fixture
def api(idp):
    with CloudAPI(userinfo=idp.userinfo) as a:
        yield a


class Run(LineLog):
    """One vx process; its standard error is collected line by line."""

    def __init__(self, argv, env, use_pty=False, cwd=None):
        self.out = ""
        self.pty_master = None
        if use_pty:
            import pty
            master, slave = pty.openpty()
            self.pty_master = master
            proc = subprocess.Popen(argv, env=env, stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                                    text=True, start_new_session=True, cwd=cwd)
            os.close(slave)
            self._out_reader = threading.Thread(target=self._read_pty, daemon=True)
        else:
            proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True, cwd=cwd)
            self._out_reader = threading.Thread(target=self._read_out, daemon=True)
        super().__init__(proc)
        self._out_reader.start()

    def _read_out(self):
        self.out += self.proc.stdout.read()

    def _read_pty(self):
        for text in terminal_text(self.pty_master):
            self.out += text

    def type(self, text):
        os.write(self.pty_master, text.encode())

    @property
    def err(self):
        return self.log()

    def wait_line(self, needle, timeout=30):
        self.wait_for(re.escape(needle), timeout=timeout)

    def start_url(self):
        """The start address the run opened or printed (with its key)."""
        self.wait_for(START.pattern)
        for line in self.lines:
            m = START.search(line)
            if m:
                return m.group(1)
        raise AssertionError("no start address in " + repr(self.lines))

    def wait(self, timeout=60):
        rc = self.finish(timeout)
        self._out_reader.join(1)  # a browser it started may still hold the terminal
        return rc

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Home:
    """A fresh home directory, credential store and environment for vx."""

    def __init__(self, bins, idp, api, backend="keyctl", extra_env=None):
        self.vx, self.vx_dev = bins
        self.dir = tempfile.mkdtemp(prefix="vx-login-home-")
        self.service = "vx-login-" + uuid.uuid4().hex[:12]
        self.api = api
        self.runs = []
        env = {k: v for k, v in os.environ.items() if not k.startswith(("VX_", "VELMORA", "BROWSER"))}
        env.update({
            "HOME": self.dir,
            "NO_COLOR": "1",
            "VX_API_URL": api.url if api else "http://127.0.0.1:1",
            "VX_AUTH_URL": idp.issuer if idp else "http://127.0.0.1:1",
            "VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS": backend,
            "VELMORA_CLOUD_KEYRING_NAME": self.service,
            "BROWSER": "true",  # the tests play the browser unless they set one
        })
        env.update(extra_env or {})
        self.env = env

    def config_path(self, dev=False):
        return os.path.join(self.dir, ".velmora-cloud-dev" if dev else ".velmora-cloud", "config")

    def config(self, dev=False):
        try:
            with open(self.config_path(dev)) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def write_config(self, text, dev=False):
        os.makedirs(os.path.dirname(self.config_path(dev)), exist_ok=True)
        with open(self.config_path(dev), "w") as f:
            f.write(text)

    def stored_token(self):
        """The token item in the kernel key ring, decoded; None when absent."""
        r = subprocess.run(["keyctl", "search", "@u", "user", self.service + ":authtoken"], capture_output=True,
                           text=True)
        if r.returncode != 0:
            return None
        data = subprocess.run(["keyctl", "pipe", r.stdout.strip()], capture_output=True, text=True, check=True)
        return json.loads(data.stdout)

    def store_token(self, token):
        subprocess.run(["keyctl", "add", "user", self.service + ":authtoken",
                        json.dumps({"access_token": token, "token_type": "Bearer", "expiry": "0001-01-01T00:00:00Z"}),
                        "@u"], check=True, capture_output=True)

    def start(self, *args, dev=False, env=None, use_pty=False, cwd=None):
        r = Run([self.vx_dev if dev else self.vx, *args], dict(self.env, **(env or {})), use_pty=use_pty, cwd=cwd)
        self.runs.append(r)
        return r

    def run(self, *args, dev=False, env=None, timeout=60):
        r = self.start(*args, dev=dev, env=env)
        rc = r.wait(timeout)
        return rc, r

    def cleanup(self):
        for r in self.runs:
            r.kill()
        r = subprocess.run(["keyctl", "search", "@u", "user", self.service + ":authtoken"], capture_output=True,
                           text=True)
        if r.returncode == 0:
            subprocess.run(["keyctl", "unlink", r.stdout.strip(), "@u"], capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture
def home(vx_bins, idp, api):
    if not keyctl_usable("vx-login-probe"):
        pytest.skip("the kernel key ring (keyctl @u) is not usable here, so no login can be stored")
    # ctest's lock covers one run only; another run on the machine may hold the callback port for a while.
    wait_port_free(18900)
    h = Home(vx_bins, idp, api)
    yield h
    h.cleanup()


class DeviceUser(FormAgent):
    """The user on another device: opens the verification address that
    carries the code, confirms the code, logs in at the provider and gives
    consent (or aborts at the confirmation)."""

    @staticmethod
    def _hidden(page):
        return dict(re.findall(r'<input type="hidden" name="([^"]+)" value="([^"]*)"', page))

    def approve(self, url, user="alice", abort=False):
        status, url, page = self.get(url)  # posts itself in a browser
        status, url, page = self.get(self.form_action(page, url), self._hidden(page))
        assert "Confirm Device" in page, page[:500]
        form = self._hidden(page)
        if abort:
            form["abort"] = "yes"
        status, url, page = self.get(self.form_action(page, url), form)
        if not abort:
            status, url, page = self.log_in(url, page, user, "any")
        return status, page


class Agent(FormAgent):
    """Plays the user's browser without a browser: follows the redirects
    with a cookie jar and submits the provider's development login form."""

    def __init__(self, start):
        super().__init__()
        self.start = start  # the run's start address (Run.start_url())

    def sign_in(self, user="alice"):
        """The whole login: returns (status, body) of the callback's answer."""
        return self.finish_sign_in(*self.open_login(), user)

    def open_login(self):
        """The start page: the provider's login form, as (url, page)."""
        status, url, page = self.get(self.start)
        assert status == 200 and "/interaction/" in url, (status, url, page[:500])
        return url, page

    def finish_sign_in(self, url, page, user="alice"):
        status, url, page = self.log_in(url, page, user, "any")
        assert url.startswith(CALLBACK + "/auth/callback"), (status, url, page[:500])
        return status, page

    def start_and_abort(self):
        status, url, page = self.get(self.start)
        assert "/interaction/" in url, url
        uid = url.rstrip("/").split("/interaction/")[1].split("/")[0]
        base = url.split("/interaction/")[0]
        status, url, page = self.get(f"{base}/interaction/{uid}/abort")
        return status, url, page
