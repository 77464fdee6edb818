"""`vx oss login` against oidc-provider over HTTPS as the deployment's
authorization server, with the exports document served by the stand-in
dashboard. One sign-in runs in headless Chromium; the others are driven
with a cookie jar. All use the fixed callback port 18900."""
import base64
import datetime
import json
import os
import re
import shutil
import subprocess
import time
import urllib.error
import urllib.parse
import urllib.request

import pytest

from conftest import HERE, Deployment, start_line_server, until
from form_agent import FormAgent
from procs import kill_process_group, wait_port_free

CALLBACK = "http://localhost:18900"
# The start page with the key of the run, as vx oss login opens or prints it.
START = re.compile(r"http://localhost:18900/auth/cognito/login\?k=[0-9a-f]{32}")


def start_url(run):
    until(lambda: START.search(run.out) or run.proc.poll() is not None, "the start address:\n" + run.out)
    m = START.search(run.out)
    assert m, run.out
    return m.group(0)


def jwt_claims(token):
    part = token.split(".")[1]
    return json.loads(base64.urlsafe_b64decode(part + "=" * (-len(part) % 4)))


@pytest.fixture(scope="module")
def tls(tmp_path_factory):
    d = tmp_path_factory.mktemp("tls")
    cert, key = str(d / "cert.pem"), str(d / "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"], check=True, capture_output=True)
    return cert, key


@pytest.fixture(scope="module")
def idp(tls):
    if not os.path.isdir(os.path.join(HERE, "..", "login", "node_modules", "oidc-provider")):
        pytest.skip("oidc-provider is not installed: run scripts/setup-peers.sh")
    cert, key = tls
    proc, host = start_line_server(["node", os.path.join(HERE, "idp.mjs"), "--cert", cert, "--key", key], "LISTENING ")
    yield host
    proc.terminate()
    proc.wait(timeout=10)


@pytest.fixture
def dep(idp):
    with Deployment(oauth_domain=idp) as d:
        d.accept = lambda t: t.count(".") == 2 and jwt_claims(t).get("iss") == f"https://{idp}"
        yield d


@pytest.fixture
def login_home(home, tls):
    # ctest's lock covers one run only; another run may hold the callback port for a while.
    wait_port_free(18900)
    home.env["SSL_CERT_FILE"] = tls[0]
    return home


class Agent(FormAgent):
    """The browser's part with a cookie jar: login form, consent, callback."""

    def __init__(self, cert, start=None):
        super().__init__(cafile=cert)
        self.start = start  # the run's start address (start_url(run))

    def sign_in(self, user="alice"):
        status, url, page = self.get(self.start)
        assert status == 200 and "/interaction/" in url, (status, url, page[:500])
        status, url, page = self.log_in(url, page, user, "x")
        assert url.startswith(CALLBACK + "/auth/cognito/callback"), (status, url, page[:500])
        return status, page


def wait_listening(run):
    until(lambda: "Opening your web browser to: http://localhost:18900/auth/cognito/login?k=" in run.out
          or run.proc.poll() is not None, "the login to open the browser:\n" + run.out)


def test_login_in_chromium_stores_id_token_and_refreshes_it(login_home, dep, tls, tmp_path):
    for p in ("chromium", "node"):
        if not shutil.which(p):
            pytest.skip(f"{p} is not installed")
    if not os.path.isdir(os.path.join(HERE, "..", "login", "node_modules", "playwright-core")):
        pytest.skip("playwright-core is not installed: run scripts/setup-peers.sh")
    profile = str(tmp_path / "chromium-profile")
    home = login_home
    env = {"BROWSER": os.path.join(HERE, "browser.sh"), "VX_TEST_BROWSER_PROFILE": profile}
    try:
        run = home.start_tty("oss", "login", dep.url, env=env)
        wait_listening(run)
        driver = subprocess.run(["node", os.path.join(HERE, "drive.mjs"), profile, "carol"], cwd=HERE,
                                capture_output=True, text=True, timeout=240)
        assert driver.returncode == 0, driver.stderr + open(profile + ".log").read()[-3000:]
        landed = json.loads(driver.stdout.strip().splitlines()[-1])
        assert landed["url"].startswith(CALLBACK + "/auth/cognito/callback?")
        assert landed["text"] == "logged in to Velmora successfully! You can close this window."
        assert run.wait() == 0, run.out
    finally:
        kill_process_group(profile + ".pid")
    assert "logged in" in run.out and "logging in to " + dep.url in run.out
    assert home.config() == f'current_context = "default"\n\n[context]\n\n  [context.default]\n' \
                            f'    dashboard_url = "{dep.url}"\n'
    token = home.stored_token()
    assert jwt_claims(token["access_token"])["email"] == "carol@example.test"
    assert token["refresh_token"]
    # The stored ID token is the API's bearer token.
    r = home.run("oss", "handler", "list")
    assert r.returncode == 0, r.stderr
    assert dep.seen("GET", "/aws-exports.json")
    # An expired token is refreshed through the token endpoint and saved again.
    subprocess.run(["keyctl", "unlink", subprocess.run(["keyctl", "search", "@u", "user", home._key("default")],
                                                       capture_output=True, text=True).stdout.strip(), "@u"],
                   capture_output=True)
    home.store_token(token["access_token"], expiry="2001-01-01T00:00:00Z", refresh_token=token["refresh_token"])
    r = home.run("oss", "handler", "list")
    assert r.returncode == 0, r.stderr
    fresh = home.stored_token()
    assert fresh["expiry"] > "2020" and fresh["access_token"].count(".") == 2
    assert jwt_claims(fresh["access_token"])["sub"] == "carol"


def test_login_keeps_or_clears_api_url_and_only_one_result_counts(login_home, dep, tls):
    home = login_home
    home.write_config(f'current_context = "default"\n[context.default]\ndashboard_url = "{dep.url}"\n'
                      f'api_url = "{dep.url}"\n')
    run = home.start_tty("oss", "login", dep.url)
    wait_listening(run)
    # A local process polling the port without the run's key is refused and uses nothing up.
    for url in (CALLBACK + "/auth/cognito/login", CALLBACK + "/auth/cognito/login?k=" + "0" * 32):
        status, _, body = Agent(tls[0]).get(url)
        assert status == 403 and "key" in body, (url, status, body[:200])
    agent = Agent(tls[0], start_url(run))
    status, page = agent.sign_in("dave")
    assert status == 200 and page == "logged in to Velmora successfully! You can close this window."
    assert run.wait() == 0, run.out
    assert "[i] Signed in as dave@example.test" in run.out
    assert f'api_url = "{dep.url}"' in home.config()
    # the server is gone with the first result
    with pytest.raises(urllib.error.URLError):
        urllib.request.urlopen(CALLBACK + "/auth/cognito/login", timeout=5)

    with Deployment(oauth_domain=dep.exports["Auth"]["oauth"]["domain"]) as other:
        run = home.start_tty("oss", "login", other.url)
        wait_listening(run)
        # a callback without the state cookie goes back to "/" and the login keeps waiting
        status, url, _ = Agent(tls[0]).get(CALLBACK + "/auth/cognito/callback?state=x&code=y")
        assert urllib.parse.urlsplit(url).path == "/" and run.proc.poll() is None
        Agent(tls[0], start_url(run)).sign_in("erin")
        assert run.wait() == 0, run.out
        assert "invalid oauth state" in run.out
        cfg = home.config()
        assert f'dashboard_url = "{other.url}"' in cfg and "api_url" not in cfg


def test_lazy_login_skips_with_ten_minutes_left_and_starts_with_four(login_home, dep):
    home = login_home
    home.use_deployment(dep)
    for minutes, starts in ((10, False), (4, True)):
        expiry = (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(minutes=minutes)).strftime(
            "%Y-%m-%dT%H:%M:%SZ")
        r = subprocess.run(["keyctl", "search", "@u", "user", home._key("default")], capture_output=True, text=True)
        if r.returncode == 0:
            subprocess.run(["keyctl", "unlink", r.stdout.strip(), "@u"], capture_output=True)
        home.store_token("some.id.token", expiry=expiry)
        run = home.start_tty("oss", "login", "--lazy", dep.url, env={"VX_LOG": "debug"})
        if starts:
            wait_listening(run)
            assert run.proc.poll() is None
            run.kill()
        else:
            assert run.wait() == 0, run.out
            assert "Auth token still valid, skipping login flow." in run.out
            assert "Opening your web browser" not in run.out


def test_http_is_kept_for_localhost_only(login_home, dep):
    home = login_home
    r = home.run("oss", "login", dep.url.replace("localhost", "127.0.0.1"))
    assert r.returncode == 1
    assert "logging in to https://127.0.0.1:" in r.stderr
    assert "fetching deployment exports: making deployment exports request" in r.stderr
    assert home.config() is None


def test_logout_removes_the_token(login_home, dep):
    home = login_home
    home.use_deployment(dep)
    home.store_token("t")
    r = home.run("oss", "logout")
    assert r.returncode == 0 and "logged out" in r.stderr
    assert home.stored_token() is None
    r = home.run("oss", "logout")
    assert r.returncode == 1 and "The specified item could not be found in the keyring" in r.stderr


def test_login_page_once_no_browser_and_a_failing_opener(login_home, dep, tls, tmp_path):
    home = login_home
    opener = tmp_path / "opener"
    marker = tmp_path / "opened"
    opener.write_text(f"#!/bin/sh\ntouch {marker}\necho 'opener: cannot open a display' >&2\necho noise >&2\nexit 4\n")
    opener.chmod(0o755)
    # --no-browser: the address and the SSH hint, and no opener.
    run = home.start_tty("oss", "login", "--no-browser", dep.url, env={"BROWSER": str(opener)})
    run.wait_for("Open this address in a browser to sign in: " + CALLBACK + "/auth/cognito/login?k=")
    run.wait_for("ssh -L 18900:localhost:18900")
    start = start_url(run)
    victim = Agent(tls[0])
    status, url, page = victim.get(start)
    assert status == 200 and "/interaction/" in url
    # Whoever asks for the start page next, even with the key, gets an error page, not a sign-in.
    status, _, body = Agent(tls[0]).get(start)
    assert status == 409 and body.startswith("A sign-in is already in progress"), (status, body[:300])
    status, url, page = victim.get(victim.form_action(page, url), {"prompt": "login", "login": "frank", "password": "x"})
    if "/interaction/" in url and status == 200:
        status, url, page = victim.get(victim.form_action(page, url), {"prompt": "consent"})
    assert status == 200 and url.startswith(CALLBACK + "/auth/cognito/callback"), (status, url, page[:300])
    assert run.wait() == 0, run.out
    assert not marker.exists() and "Opening your web browser" not in run.out
    assert jwt_claims(home.stored_token()["access_token"])["sub"] == "frank"

    # A failing opener is reported with its first line; its other output stays out of the terminal.
    wait_port_free(18900, timeout=60)
    run = home.start_tty("oss", "login", dep.url, env={"BROWSER": str(opener)})
    run.wait_for("error opening browser: exit status 4: opener: cannot open a display")
    assert marker.exists() and "noise" not in run.out
    Agent(tls[0], start_url(run)).sign_in("frank")
    assert run.wait() == 0, run.out
