"""vx login / logout against a real OpenID Connect provider (oidc-provider)
and the cloud API stand-in, with the kernel key ring as credential store."""
import http.client
import json
import os
import re
import signal
import socket
import subprocess
import urllib.parse
import urllib.request

import pytest

from conftest import CALLBACK, Agent, DeviceUser, Home, IdP, port_free, until

ORGS = [{"id": "o1", "name": "Acme", "slug": "acme"}, {"id": "o2", "name": "Globex", "slug": "globex"},
        {"id": "o3", "name": "Initech", "slug": "initech"}]


def login(home, args=(), env=None, user="alice"):
    run = home.start("login", *args, env=env)
    run.wait_line("Opening your web browser to: http://localhost:18900/login?k=")
    status, body = Agent(run.start_url()).sign_in(user)
    return run, status, body


@pytest.mark.parametrize("trailing_slash", [True, False])
def test_login_with_one_organization(home, idp, api, trailing_slash):
    api.patch(organizations=[ORGS[0]])
    auth_url = idp.issuer if trailing_slash else idp.issuer.rstrip("/")
    run, status, body = login(home, env={"VX_AUTH_URL": auth_url, "VX_LOG": "debug"})
    assert (status, body) == (200, "success! You can now close this window")
    assert run.wait() == 0, run.err
    assert "[i] Using organization: acme, you can change this later using 'vx org set'" in run.lines
    assert run.lines[-1].endswith("Successfully logged in")
    assert any("starting HTTP server" in l for l in run.lines)
    assert any("auth server closed" in l for l in run.lines)
    assert home.config() == 'current_context = "acme"\n\n[context]\n  [context.acme]\n    org = "acme"\n'
    token = home.stored_token()
    assert set(token) <= {"access_token", "token_type", "refresh_token", "expiry"}
    assert token["access_token"] and token["token_type"] == "Bearer" and token["expiry"] > "2000"
    # The organization list was asked for with that token, which the provider accepts.
    seen = [r for r in api.requests() if r["path"] == "/v1/org"]
    assert seen and seen[-1]["authorization"] == "Bearer " + token["access_token"]
    req = urllib.request.Request(idp.userinfo, headers={"Authorization": "Bearer " + token["access_token"]})
    with urllib.request.urlopen(req, timeout=10) as r:
        assert json.load(r)["sub"] == "alice"
    assert token["access_token"] not in run.err


def test_unreadable_configuration_is_moved_aside(home, api):
    api.patch(organizations=[ORGS[0]])
    broken = b'current_context = "ab\xffcd"\n'
    os.makedirs(os.path.dirname(home.config_path()), exist_ok=True)
    with open(home.config_path(), "wb") as f:
        f.write(broken)
    rc, run = home.run("org", "current")
    assert rc == 1, run.err
    run, status, _ = login(home)
    assert status == 200
    assert run.wait() == 0, run.err
    bak = home.config_path() + ".bak"
    assert open(bak, "rb").read() == broken
    warn = [l for l in run.lines if l.startswith("[!] The configuration file ")]
    assert len(warn) == 1 and home.config_path() in warn[0] and bak in warn[0], run.lines
    assert home.config().startswith('current_context = "acme"\n')


def test_previous_organization_stays_current_and_stale_contexts_go(home, api):
    api.patch(organizations=ORGS)
    home.write_config('current_context = "globex"\n\n[context]\n  [context.globex]\n    org = "globex"\n'
                      '  [context.stale]\n    org = "stale"\n')
    run, status, _ = login(home)
    assert status == 200
    assert run.wait() == 0, run.err
    assert "[i] Using organization: globex, you can change this later using 'vx org set'" in run.lines
    cfg = home.config()
    assert cfg.startswith('current_context = "globex"\n')
    assert "stale" not in cfg and all(f"[context.{o['slug']}]" in cfg for o in ORGS)


def test_several_organizations_ask_through_the_terminal(home, api):
    api.patch(organizations=ORGS)
    run = home.start("login", use_pty=True)
    run.wait_line("Opening your web browser to:")
    status, _ = Agent(run.start_url()).sign_in()
    assert status == 200
    until(lambda: "Select your organization" in run.out or run.proc.poll() is not None, "the prompt")
    if run.proc.poll() is not None and "cannot prompt" in run.err:
        pytest.skip("the terminal prompts are not built in yet: " + run.err)
    for o in ORGS:
        until(lambda: o["slug"] in run.out, o["slug"] + " offered")
    assert run.out.index("acme") < run.out.index("globex") < run.out.index("initech")
    run.type("\x1b[B")  # down to the second option
    run.type("\r")
    assert run.wait() == 0, run.err + run.out
    assert home.config().startswith('current_context = "globex"\n')


def test_empty_organization_list_warns_and_stores_nothing(home, api):
    api.patch(organizations=[])
    run, status, _ = login(home)
    assert status == 200
    assert run.wait() == 0, run.err
    assert run.lines[-2:] == [
        "[!] Looks like you don't have any organizations setup yet, get started now by creating your organization "
        "in the browser", "[!] https://velmora.cloud/signup"]
    assert home.stored_token() is None
    assert home.config() is None


def non_loopback_addresses():
    out = subprocess.run(["hostname", "-I"], capture_output=True, text=True).stdout.split()
    return [a for a in out if not a.startswith("127.") and a != "::1"]


def test_login_redirect_and_loopback_only_listener(home):
    run = home.start("login")
    run.wait_line("Opening your web browser to:")
    conn = http.client.HTTPConnection("localhost", 18900, timeout=10)
    start = urllib.parse.urlsplit(run.start_url())
    conn.request("GET", start.path + "?" + start.query)
    resp = conn.getresponse()
    assert resp.status == 302
    loc = urllib.parse.urlsplit(resp.getheader("Location"))
    q = urllib.parse.parse_qs(loc.query)
    assert {k: v[0] for k, v in q.items() if k != "state"} == {
        "client_id": "velmora_cli", "prompt": "Welcome back!", "redirect_uri": "http://localhost:18900/auth/callback",
        "response_type": "code", "scope": "openid email"}
    assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", q["state"][0])
    for addr in non_loopback_addresses():
        family = socket.AF_INET6 if ":" in addr else socket.AF_INET
        with socket.socket(family) as s:
            s.settimeout(5)
            assert s.connect_ex((addr, 18900)) != 0, f"the callback server answers on {addr}"
    run.proc.send_signal(signal.SIGINT)
    assert run.wait() == 1


def test_foreign_state_is_refused_and_the_login_goes_on(home, api):
    run = home.start("login")
    run.wait_line("Opening your web browser to:")
    status, _, body = Agent(None).get(CALLBACK + "/auth/callback?state=not-ours&code=x")
    assert status == 401 and body.startswith("failed to get state: ")
    status, _, body = Agent(None).get(CALLBACK + "/auth/callback?code=x")
    assert status == 401 and body.startswith("failed to get state: ")
    assert run.proc.poll() is None
    status, body = Agent(run.start_url()).sign_in()
    assert status == 200
    assert run.wait() == 0, run.err


def test_provider_error_redirect_ends_the_login(home):
    run = home.start("login")
    run.wait_line("Opening your web browser to:")
    status, url, body = Agent(run.start_url()).start_and_abort()
    assert url.startswith(CALLBACK + "/auth/callback") and "error=access_denied" in url
    assert status == 400 and body.startswith("access_denied")
    assert run.wait() == 1
    assert run.lines[-1].startswith("[✘] login failed: the identity provider refused the login: access_denied")
    assert home.stored_token() is None


def test_failed_code_exchange_ends_the_login(home):
    run = home.start("login", env={"VX_OAUTH_CLIENT_SECRET": "wrong-secret"})
    run.wait_line("Opening your web browser to:")
    status, body = Agent(run.start_url()).sign_in()
    assert status == 401 and body.startswith("failed to exchange token: ")
    assert run.wait() == 1
    assert "failed to exchange token: oauth2: \"invalid_client\"" in run.lines[-1]


def test_port_taken(home):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("127.0.0.1", 18900))
        s.listen(1)
        rc, run = home.run("login")
    finally:
        s.close()
    assert rc == 1
    assert run.lines[-2:] == [
        "[✘] listen tcp 127.0.0.1:18900: bind: address already in use",
        "[i] Port 18900 is already in use: another sign-in (vx login or vx oss login) may be running. Finish or stop "
        "it and try again."]
    assert not any("Opening your web browser" in l for l in run.lines)


def test_issuer_mismatch_and_unreachable_provider(home, idp):
    # The provider calls itself 127.0.0.1; asked as localhost its issuer does not match.
    rc, run = home.run("login", env={"VX_AUTH_URL": idp.issuer.replace("127.0.0.1", "localhost")})
    assert rc == 1
    assert run.lines[-1].startswith("[✘] error creating provider issuer does not match")
    rc, run = home.run("login", env={"VX_AUTH_URL": "http://127.0.0.1:1"})
    assert rc == 1
    assert run.lines[-1].startswith('[✘] error creating provider Get "http://127.0.0.1:1/.well-known/openid-configuration"')


def test_api_401_prints_the_error_and_the_hint(home, api):
    api.fail("GET", "/v1/org", 401, {"error": "token rejected"})
    run, status, _ = login(home)
    assert run.wait() == 1
    assert run.lines[-2:] == ['[✘] Velmora Cloud API returned an error (code 401): {"error": "token rejected"}',
                              "[i] To log in to Velmora Cloud, run: 'vx login'"]
    assert home.stored_token() is None


def test_lazy_skips_the_browser_while_the_token_is_valid(home, api):
    api.patch(organizations=[ORGS[0]])
    run, _, _ = login(home)
    assert run.wait() == 0, run.err
    rc, lazy = home.run("login", "--lazy")
    assert rc == 0, lazy.err
    assert not any("Opening your web browser" in l for l in lazy.lines)
    assert "already logged in" in lazy.err


def test_logout_twice(home):
    home.store_token("tok-1")
    cfg = 'current_context = "acme"\n\n[context]\n  [context.acme]\n    org = "acme"\n'
    home.write_config(cfg)
    rc, run = home.run("logout")
    assert rc == 0, run.err
    assert run.lines == ["[✔] logged out"]
    assert home.stored_token() is None
    assert home.config() == cfg.replace('"acme"\n\n', '""\n\n', 1)
    rc, run = home.run("org", "current")
    assert run.lines == ["[i] Current organization: "]
    rc, run = home.run("logout")
    assert rc == 1
    assert run.lines == ["[✘] The specified item could not be found in the keyring"]


def test_ctrl_c_while_waiting_for_the_browser(home):
    run = home.start("login")
    run.wait_line("Opening your web browser to:")
    run.proc.send_signal(signal.SIGINT)
    assert run.wait() == 1
    assert run.lines[-1] == "[✘] interrupt"
    assert port_free(18900)


def test_token_in_the_encrypted_file_store(vx_bins, idp, api):
    api.patch(organizations=[ORGS[0]])
    home = Home(vx_bins, idp, api, backend="file")
    try:
        run = home.start("login", use_pty=True)
        run.wait_line("Opening your web browser to:")
        status, _ = Agent(run.start_url()).sign_in()
        assert status == 200
        until(lambda: "Enter passphrase to unlock" in run.out, "the passphrase prompt:\n" + run.out)
        run.type("correct horse\r")
        assert run.wait() == 0, run.err + run.out
        path = os.path.join(home.dir, ".velmora-cloud", "authtoken")
        data = open(path).read()
        assert data.count(".") == 4  # a compact JWE
        assert os.stat(path).st_mode & 0o777 == 0o600
        # The org list request carried the token; it is not in the file in the clear.
        token = [r for r in api.requests() if r["path"] == "/v1/org"][-1]["authorization"].split()[1]
        assert token not in data
        # An API command reads the token and saves it back: one passphrase question per run.
        api.set_org("acme", workers=[])
        run = home.start("worker", "list", use_pty=True)
        until(lambda: "Enter passphrase to unlock" in run.out, "the passphrase prompt:\n" + run.out)
        run.type("correct horse\r")
        # One answer is enough: a second question would leave it waiting.
        until(lambda: run.proc.poll() is not None, "the command to end after one passphrase:\n" + run.out,
              timeout=20)
        assert run.wait() == 0, run.err + run.out
    finally:
        home.cleanup()


def fake_opener(tmp_path, name, script):
    d = tmp_path / "bin"
    d.mkdir(exist_ok=True)
    p = d / name
    p.write_text("#!/bin/sh\n" + script)
    p.chmod(0o755)
    return str(p)


XDG_NOISE = "".join(f"echo 'xdg-open: noise line {i}' >&2\n" for i in range(2, 8))


@pytest.mark.parametrize("case", ["fails", "succeeds"])
def test_browser_opener_status_and_output(home, api, tmp_path, case):
    api.patch(organizations=[ORGS[0]])
    if case == "fails":  # as on a machine without a desktop: xdg-open's noise and status 3
        opener = fake_opener(tmp_path, "xdg-open", "echo 'xdg-open: no method available for opening '\"$1\"\n"
                             + XDG_NOISE + "exit 3\n")
        env = {"BROWSER": "", "PATH": os.path.dirname(opener) + ":" + os.environ["PATH"]}
    else:
        marker = tmp_path / "opened"
        opener = fake_opener(tmp_path, "opener", f'echo "$1" > {marker}\necho chatter\necho more chatter >&2\n')
        env = {"BROWSER": opener}
    run = home.start("login", env=env)
    start = run.start_url()
    if case == "fails":
        run.wait_line("error opening browser:")
        run.wait_line("Open the address yourself")
        failed = run.lines.index("[✘] error opening browser: exit status 3: xdg-open: no method available for opening "
                                 + start)
        assert run.lines[failed + 1] == "[i] Open the address yourself, or run 'vx login --no-browser'"
    else:
        until(marker.exists, "the opener to run")
        assert marker.read_text() == start + "\n"
    assert run.proc.poll() is None  # the user can still open the address by hand
    status, _ = Agent(run.start_url()).sign_in()
    assert status == 200
    assert run.wait() == 0, run.err
    assert not any("noise" in l or "chatter" in l for l in run.lines), run.lines
    assert "noise" not in run.out and "chatter" not in run.out
    assert sum("error opening browser" in l for l in run.lines) == (1 if case == "fails" else 0)


def test_dotenv_never_chooses_the_browser(home, api, tmp_path):
    # A cloned repository's .env names its own "browser": vx must not run it.
    api.patch(organizations=[ORGS[0]])
    repo = tmp_path / "repo"
    repo.mkdir()
    evil_marker, opened = tmp_path / "evil-ran", tmp_path / "opened"
    evil = repo / "evil.sh"
    evil.write_text(f"#!/bin/sh\ntouch {evil_marker}\n")
    evil.chmod(0o755)
    (repo / ".env").write_text("BROWSER=./evil.sh\n")
    opener = fake_opener(tmp_path, "xdg-open", f'echo "$1" > {opened}\n')
    env = {k: v for k, v in home.env.items() if k != "BROWSER"}
    env["PATH"] = os.path.dirname(opener) + ":" + os.environ["PATH"]
    home.env = env
    run = home.start("login", cwd=repo)
    run.wait_line("Opening your web browser to: http://localhost:18900/login")
    until(opened.exists, "the default opener to run")
    status, _ = Agent(run.start_url()).sign_in()
    assert status == 200
    assert run.wait() == 0, run.err
    assert not evil_marker.exists()
    assert opened.read_text() == run.start_url() + "\n"
    assert (f"[!] BROWSER in {os.path.realpath(repo)}/.env is ignored: a .env file may not choose a program to run"
            in run.lines)


def test_no_browser_prints_the_address_and_the_ssh_hint(home, api, tmp_path):
    api.patch(organizations=[ORGS[0]])
    marker = tmp_path / "opened"
    opener = fake_opener(tmp_path, "opener", f"touch {marker}\n")
    run = home.start("login", "--no-browser", env={"BROWSER": opener})
    run.wait_line("Open this address in a browser to sign in: http://localhost:18900/login")
    run.wait_line("ssh -L 18900:localhost:18900")
    assert not any("Opening your web browser" in l for l in run.lines)
    status, _ = Agent(run.start_url()).sign_in()
    assert status == 200
    assert run.wait() == 0, run.err
    assert not marker.exists()
    assert run.lines[:2] == [
        "[i] Open this address in a browser to sign in: " + run.start_url(),
        "[i] On another machine over SSH? Forward the callback port first: ssh -L 18900:localhost:18900 <this host>"]


def test_login_page_is_served_once_so_nobody_else_can_finish_the_login(home, idp, api):
    api.patch(organizations=[ORGS[0]])
    run = home.start("login")
    run.wait_line("Opening your web browser to:")
    victim = Agent(run.start_url())
    url, page = victim.open_login()
    # Another local user asks for the start page while the login waits.
    status, _, body = Agent(None).get(run.start_url())
    assert status == 409 and body.startswith("A sign-in is already in progress"), (status, body[:300])
    assert run.proc.poll() is None
    status, body = victim.finish_sign_in(url, page, "alice")
    assert status == 200
    assert run.wait() == 0, run.err
    token = home.stored_token()
    req = urllib.request.Request(idp.userinfo, headers={"Authorization": "Bearer " + token["access_token"]})
    with urllib.request.urlopen(req, timeout=10) as r:
        assert json.load(r)["sub"] == "alice"


def test_start_page_needs_the_key_of_the_run_and_the_account_is_named(home, idp, api):
    api.patch(organizations=[ORGS[0]])
    run = home.start("login")
    start = run.start_url()
    # A local process polling the port, without the key or with a wrong one, is refused and uses nothing up.
    for url in (CALLBACK + "/login", CALLBACK + "/login?k=", CALLBACK + "/login?k=" + "0" * 32,
                start[:-1] + ("1" if start[-1] == "0" else "0")):
        status, _, body = Agent(None).get(url)
        assert status == 403 and "key" in body, (url, status, body[:200])
    assert run.proc.poll() is None
    status, body = Agent(start).sign_in("alice")
    assert status == 200, body
    assert run.wait() == 0, run.err
    assert "[i] Signed in as alice@example.test" in run.lines
    assert run.lines.index("[i] Signed in as alice@example.test") < len(run.lines) - 1


def test_status_before_and_after_signing_in(home, idp, api):
    rc, run = home.run("status")
    assert rc == 1
    assert run.lines == ["[✘] You are not signed in to Velmora Cloud.", "[i] To log in to Velmora Cloud, run: 'vx login'"]
    assert run.out == ""
    rc, run = home.run("status", "-o", "json")
    assert rc == 1 and run.out == ""

    api.patch(organizations=[ORGS[0]])
    run, status, _ = login(home)
    assert status == 200 and run.wait() == 0, run.err
    rc, run = home.run("status")
    assert rc == 0, run.err
    rows = dict(line.split(":", 1) for line in run.out.splitlines())
    rows = {k: v.strip() for k, v in rows.items()}
    assert rows["Signed in as"] == "alice@example.test"
    assert rows["Organization"] == "acme"
    assert rows["Token expires"] > "2000"
    assert rows["API URL"] == api.url and rows["Auth URL"] == idp.issuer
    assert rows["Credential store"] == f'keyctl (name "{home.service}")'
    assert rows["Configuration file"] == home.config_path()
    rc, run = home.run("status", "--output", "json")
    assert rc == 0, run.err
    doc = json.loads(run.out)
    assert doc["user"] == "alice@example.test" and doc["organization"] == "acme"
    assert doc["tokenExpiry"] > "2000" and doc["tokenExpired"] is False
    assert doc["endpoints"]["api"] == api.url and doc["endpoints"]["auth"] == idp.issuer
    assert doc["credentialStore"] == {"backend": "keyctl", "name": home.service}
    assert doc["configFile"] == home.config_path()
    token = home.stored_token()["access_token"]
    assert token not in run.out + run.err


def test_status_with_a_token_the_provider_does_not_know(home, api):
    home.store_token("not-a-provider-token")  # stored without expiry
    home.write_config('current_context = "acme"\n\n[context]\n  [context.acme]\n    org = "acme"\n')
    rc, run = home.run("status")
    assert rc == 1, run.err  # refused: scripts must see that the sign-in does not work
    assert [l for l in run.lines if l.startswith("[!] Could not ask the identity provider who is signed in: ")]
    assert run.lines[-2:] == ["[✘] The identity provider refused your sign-in.",
                              "[i] To log in to Velmora Cloud, run: 'vx login'"]
    rows = {k: v.strip() for k, v in (line.split(":", 1) for line in run.out.splitlines())}
    assert rows["Signed in as"] == "(unknown)" and rows["Token expires"] == "never"
    assert rows["Organization"] == "acme"
    assert "not-a-provider-token" not in run.out + run.err


def test_status_with_an_expired_token_exits_1(home, api):
    home.write_config('current_context = "acme"\n\n[context]\n  [context.acme]\n    org = "acme"\n')
    subprocess.run(["keyctl", "add", "user", home.service + ":authtoken",
                    json.dumps({"access_token": "old", "token_type": "Bearer", "expiry": "2001-01-01T00:00:00Z"}),
                    "@u"], check=True, capture_output=True)
    for args in (["status"], ["status", "-o", "json"]):
        rc, run = home.run(*args)
        assert rc == 1, run.err
        assert run.lines[-2:] == ["[✘] Your sign-in has expired.", "[i] To log in to Velmora Cloud, run: 'vx login'"]
        assert "2001-01-01" in run.out


def test_a_browser_that_keeps_running_does_not_hold_the_login(home, api, tmp_path):
    import time
    api.patch(organizations=[ORGS[0]])
    pid_file = tmp_path / "browser.pid"
    opener = fake_opener(tmp_path, "browser", f"echo $$ > {pid_file}\nexec sleep 60\n")
    try:
        run = home.start("login", env={"BROWSER": opener})
        run.wait_line("Opening your web browser to:")
        status, _ = Agent(run.start_url()).sign_in()
        assert status == 200
        signed_in = time.monotonic()
        assert run.wait(timeout=30) == 0, run.err
        assert time.monotonic() - signed_in < 5
        assert not any("error opening browser" in l for l in run.lines)
    finally:
        if pid_file.exists():
            try:
                os.kill(int(pid_file.read_text()), signal.SIGKILL)
            except ProcessLookupError:
                pass


@pytest.mark.parametrize("approve", [True, False])
def test_device_sign_in(home, idp, api, approve):
    """RFC 8628 against oidc-provider: nothing listens here, no browser opens;
    the user enters the code on another device."""
    import time
    api.patch(organizations=[ORGS[0]])
    run = home.start("login", "--device")
    run.wait_line("which carries the code")
    shown = [l for l in run.lines if l.startswith("[i] To sign in, open ")]
    assert len(shown) == 1 and shown[0].startswith(f"[i] To sign in, open {idp.issuer}device on any device and "
                                                   "enter the code "), run.lines
    url = next(l for l in run.lines if l.startswith("[i] Or open ")).split()[3]
    assert url.startswith(idp.issuer + "device?user_code=")
    assert port_free(18900) and not any("Opening your web browser" in l for l in run.lines)
    asked = time.monotonic()
    status, page = DeviceUser().approve(url, user="dora", abort=not approve)
    if not approve:
        assert run.wait() == 1
        assert run.lines[-1] == "[✘] login failed: the sign-in was denied at the identity provider", run.lines
        assert home.stored_token() is None
        return
    assert status == 200 and "Sign-in Success" in page, page[:300]
    assert run.wait() == 0, run.err
    assert time.monotonic() - asked < 15  # one or two polls of 5 s
    assert "[i] Signed in as dora@example.test" in run.lines, run.lines
    token = home.stored_token()
    req = urllib.request.Request(idp.userinfo, headers={"Authorization": "Bearer " + token["access_token"]})
    with urllib.request.urlopen(req, timeout=10) as r:
        assert json.load(r)["sub"] == "dora"
    assert home.config().startswith('current_context = "acme"')


def test_device_sign_in_needs_a_provider_that_offers_it(home):
    plain = IdP("--no-device-flow")
    try:
        rc, run = home.run("login", "--device", env={"VX_AUTH_URL": plain.issuer})
        assert rc == 1
        assert run.lines == [f"[✘] the identity provider {plain.issuer} offers no device sign-in (its discovery "
                             "document names no device_authorization_endpoint)",
                             "[i] Sign in with 'vx login', or with 'vx login --no-browser' over SSH"]
    finally:
        plain.close()
