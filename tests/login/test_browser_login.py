"""End to end: vx login opens a real headless Chromium as $BROWSER; the
browser signs in at oidc-provider and comes back to the callback; the token
lands in the Secret Service (gnome-keyring on a private session bus)."""
import json
import os
import shutil
import signal
import subprocess
import tempfile

import pytest

from conftest import HERE, Home, until, wait_port_free
from procs import kill_process_group

ORG = {"id": "o1", "name": "Acme", "slug": "acme"}


def need(*programs):
    for p in programs:
        if not shutil.which(p):
            pytest.skip(f"{p} is not installed")


@pytest.fixture
def session_bus(tmp_path):
    """A private D-Bus session with an unlocked gnome-keyring."""
    need("dbus-run-session", "dbus-send", "gnome-keyring-daemon", "secret-tool")
    home = tempfile.mkdtemp(prefix="vx-browser-home-")
    env = dict(os.environ, HOME=home)
    addr_file = tmp_path / "bus-address"
    bus = subprocess.Popen(
        ["dbus-run-session", "--", "sh", "-c",
         'printf %s "$DBUS_SESSION_BUS_ADDRESS" > "$1.tmp" && mv "$1.tmp" "$1"; exec sleep 600', "sh", str(addr_file)],
        env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True)
    try:
        until(lambda: addr_file.exists() and addr_file.read_text(), "the session bus")
        env["DBUS_SESSION_BUS_ADDRESS"] = addr_file.read_text()
        r = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input=b"login-password",
                           env=env, capture_output=True, timeout=30)
        assert r.returncode == 0, r.stderr

        def owned():
            q = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                "string:org.freedesktop.secrets"], env=env, capture_output=True, text=True)
            return "boolean true" in q.stdout
        until(owned, "gnome-keyring on the bus")
        yield home, env["DBUS_SESSION_BUS_ADDRESS"]
    finally:
        os.killpg(bus.pid, signal.SIGTERM)
        bus.wait(timeout=10)
        shutil.rmtree(home, ignore_errors=True)


def test_sign_in_with_a_real_browser(vx_bins, idp, api, session_bus, tmp_path):
    need("chromium", "node")
    if not os.path.isdir(os.path.join(HERE, "node_modules", "playwright-core")):
        pytest.skip("playwright-core is not installed: run scripts/setup-peers.sh")
    home_dir, bus = session_bus
    api.patch(organizations=[ORG])
    profile = str(tmp_path / "chromium-profile")
    home = Home(vx_bins, idp, api, backend="secret-service", extra_env={
        "BROWSER": os.path.join(HERE, "browser.sh"),
        "VX_TEST_BROWSER_PROFILE": profile,
        "DBUS_SESSION_BUS_ADDRESS": bus,
    })
    shutil.rmtree(home.dir)
    home.dir = home_dir
    home.env["HOME"] = home_dir
    driver = None
    try:
        wait_port_free(18900)  # another run may hold it
        run = home.start("login")
        run.wait_line("Opening your web browser to: http://localhost:18900/login")
        driver = subprocess.run(["node", os.path.join(HERE, "drive.mjs"), profile, "carol"], cwd=HERE,
                                capture_output=True, text=True, timeout=240)
        assert driver.returncode == 0, driver.stderr + open(profile + ".log").read()[-3000:]
        landed = json.loads(driver.stdout.strip().splitlines()[-1])
        assert landed["url"].startswith("http://localhost:18900/auth/callback?")
        assert landed["text"] == "success! You can now close this window"
        assert run.wait() == 0, run.err
        assert run.lines[-1] == "[✔] Successfully logged in"

        looked_up = subprocess.run(["secret-tool", "lookup", "service", home.service, "key", "authtoken"],
                                   env=dict(home.env), capture_output=True, text=True, timeout=30)
        assert looked_up.returncode == 0, looked_up.stderr
        token = json.loads(looked_up.stdout)
        assert token["access_token"] and token["expiry"] > "2000"
        assert home.config() == 'current_context = "acme"\n\n[context]\n  [context.acme]\n    org = "acme"\n'
        # The stored login works for the next command.
        api.set_org("acme", workers=[])
        rc, listed = home.run("worker", "list")
        assert rc == 0, listed.err
        assert listed.lines == ["[i] You do not have any workers in your org: acme"]
    finally:
        kill_process_group(profile + ".pid")
        for r in home.runs:
            r.kill()
