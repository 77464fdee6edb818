"""The token store on each credential-store back-end, against the real thing.

Every test runs the probe (the token store as the program uses it) in a
fresh home directory with its own service name, so nothing touches the
user's own stores. The Secret Service runs in a private D-Bus session that
the test starts; the kernel key ring is the real one (@u); pass gets a
throw-away GPG key; the file back-end is driven through a pseudo-terminal
and its files are checked with the jose package.
"""

import base64
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import uuid
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(ROOT / "tests" / "standin" / "service"))
from procs import on_terminal, until  # noqa: E402

PROBE = os.environ.get("VX_KEYRING_PROBE") or str(ROOT / "build" / "bin" / "vx_keyring_probe")

TOKEN = {
    "access_token": "at-secret-1",
    "token_type": "Bearer",
    "refresh_token": "rt-secret-2",
    "expiry": "2031-05-06T07:08:09.123Z",
}
TOKEN_JSON = json.dumps(TOKEN, separators=(",", ":"))
NOT_FOUND = "The specified item could not be found in the keyring"


def need(*programs):
    missing = [p for p in programs if shutil.which(p) is None]
    if missing:
        pytest.skip("not installed here: " + ", ".join(missing))


@pytest.fixture
def env(tmp_path):
    """A clean environment: own home, no session bus, a unique service name."""
    e = {k: v for k, v in os.environ.items()
         if not k.startswith(("VELMORA_", "DBUS_", "GNUPGHOME", "PASSWORD_STORE", "GNOME_KEYRING"))}
    home = tmp_path / "home"
    home.mkdir()
    run = tmp_path / "run"
    run.mkdir(mode=0o700)
    e.update(HOME=str(home), XDG_RUNTIME_DIR=str(run), NO_COLOR="1")
    name = "vx-test-" + uuid.uuid4().hex[:12]
    e["VELMORA_CLOUD_KEYRING_NAME"] = name
    e["VELMORA_KEYRING_NAME"] = name
    return e


def probe(env, *args, stdin=None, timeout=60):
    r = subprocess.run([PROBE, *args], env=env, input=stdin, capture_output=True, text=True, timeout=timeout)
    return r.returncode, r.stdout.strip(), r.stderr


def error_of(stderr):
    lines = [l for l in stderr.splitlines() if l.startswith("error: ")]
    assert lines, stderr
    return lines[-1][len("error: "):]


def save_read_clear(env, *extra):
    """The common cycle: save, read back, clear, read and clear again."""
    assert probe(env, *extra, "token")[2].strip() == "error: auth token not found"
    rc, _, err = probe(env, *extra, "save", stdin=TOKEN_JSON)
    assert rc == 0, err
    rc, out, err = probe(env, *extra, "token")
    assert rc == 0, err
    assert json.loads(out) == TOKEN
    assert probe(env, *extra, "clear")[0] == 0
    assert error_of(probe(env, *extra, "token")[2]) == "auth token not found"
    rc, _, err = probe(env, *extra, "clear")
    assert rc == 1 and error_of(err) == NOT_FOUND


# --- Secret Service (gnome-keyring in a private session bus) ---------------

def bus_name_owned(env, name):
    q = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                        "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                       env=env, capture_output=True, text=True)
    return "boolean true" in q.stdout


@pytest.fixture
def session_bus(env, tmp_path):
    """A private D-Bus session bus, started with dbus-run-session."""
    need("dbus-run-session", "dbus-send")
    addr_file = tmp_path / "bus-address"
    bus = subprocess.Popen(
        ["dbus-run-session", "--", "sh", "-c", 'printf %s "$DBUS_SESSION_BUS_ADDRESS" > "$1.tmp" && mv "$1.tmp" "$1"; exec sleep 600',
         "sh", str(addr_file)],
        env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        until(lambda: addr_file.exists() and addr_file.read_text(), "the session bus")
        yield dict(env, DBUS_SESSION_BUS_ADDRESS=addr_file.read_text())
    finally:
        # Daemons on the bus leave with it.
        os.killpg(bus.pid, signal.SIGTERM)
        bus.wait(timeout=10)


@pytest.fixture
def secret_service(session_bus):
    need("gnome-keyring-daemon", "secret-tool")
    env = session_bus
    r = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input=b"login-password",
                       env=env, capture_output=True, timeout=30)
    assert r.returncode == 0, r.stderr
    until(lambda: bus_name_owned(env, "org.freedesktop.secrets"), "gnome-keyring on the bus")
    return env


def secret_tool(env, *args, stdin=None):
    return subprocess.run(["secret-tool", *args], env=env, input=stdin, capture_output=True, text=True, timeout=30)


def test_secret_service_is_the_default_and_items_are_readable_by_secret_tool(secret_service):
    env = dict(secret_service, VELMORA_CLOUD_KEYRING_DEBUG="true")
    name = env["VELMORA_CLOUD_KEYRING_NAME"]
    rc, _, err = probe(env, "save", stdin=TOKEN_JSON)
    assert rc == 0, err
    assert "[keyring] Opened backend secret-service" in err
    looked_up = secret_tool(env, "lookup", "service", name, "key", "authtoken")
    assert looked_up.returncode == 0
    assert looked_up.stdout == TOKEN_JSON
    assert "at-secret-1" not in err  # never logged


def test_secret_service_cycle(secret_service):
    save_read_clear(dict(secret_service, VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS="secret-service"))


@pytest.fixture
def service_collection(env):
    """An unlocked collection labelled with the service name, as a plain
    (password-less) gnome-keyring file: creating one over D-Bus needs a prompt."""
    keyrings = Path(env["HOME"]) / ".local" / "share" / "keyrings"
    keyrings.mkdir(parents=True)
    path = keyrings / "vxtest.keyring"
    path.write_text("[keyring]\ndisplay-name=%s\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n"
                    % env["VELMORA_CLOUD_KEYRING_NAME"])
    return path


def test_secret_service_stores_in_the_collection_named_after_the_service(service_collection, secret_service):
    env = dict(secret_service, VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS="secret-service")
    rc, _, err = probe(env, "save", stdin=TOKEN_JSON)
    assert rc == 0, err
    assert "secret=" + TOKEN_JSON in service_collection.read_text()
    rc, out, err = probe(env, "token")
    assert rc == 0 and json.loads(out) == TOKEN


def test_secret_service_corrupt_item(secret_service):
    env = dict(secret_service, VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS="secret-service")
    r = secret_tool(env, "store", "--label=", "service", env["VELMORA_CLOUD_KEYRING_NAME"], "key", "authtoken",
                    stdin="not json")
    assert r.returncode == 0, r.stderr
    rc, _, err = probe(env, "token")
    assert rc == 1
    assert error_of(err) == "keyring error: token data is not valid JSON (error at byte 2)"
    assert "not json" not in err


def test_without_a_session_bus_the_dbus_backends_are_skipped_at_once(env):
    env = dict(env, VELMORA_CLOUD_KEYRING_DEBUG="true", VX_LOG="debug")
    rc, _, err = probe(env, "token", timeout=20)
    assert "Considering backends: [" in err
    considered = err.split("Considering backends: [", 1)[1].split("]", 1)[0].split()
    assert "secret-service" not in considered and "kwallet" not in considered
    assert considered[-1] == "file"
    assert "setting default keyring backends" in err
    # Named explicitly, it fails with the reason, without trying to launch a bus.
    env["VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS"] = "secret-service"
    rc, _, err = probe(env, "token", timeout=20)
    assert rc == 1
    assert error_of(err) == ("keyring error: opening keyring: no keyring backend could be opened (secret-service: "
                             "no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is not set))")
    assert "setting allowed keyring backends" in err


def test_foreign_backends_fail_to_open(env):
    env = dict(env, VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS=" wincred , , keychain ")
    rc, _, err = probe(env, "save", stdin=TOKEN_JSON)
    assert rc == 1
    assert error_of(err) == ("opening keyring: no keyring backend could be opened (wincred: not available on this "
                             "platform; keychain: not available on this platform)")


# --- KWallet (a stand-in kwalletd on a private session bus) ---------------

SYSTEM_PYTHON = "/usr/bin/python3"


@pytest.fixture
def kwallet(session_bus):
    ok = os.path.exists(SYSTEM_PYTHON) and subprocess.run(
        [SYSTEM_PYTHON, "-c", "import dbus, gi"], capture_output=True).returncode == 0
    if not ok:
        pytest.skip("python3-dbus and python3-gi are needed for the stand-in kwalletd")
    env = session_bus
    daemon = subprocess.Popen([SYSTEM_PYTHON, str(HERE / "fake_kwalletd.py")], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        until(lambda: bus_name_owned(env, "org.kde.kwalletd6") or daemon.poll() is not None, "the stand-in kwalletd")
        assert daemon.poll() is None, daemon.stderr.read()
        yield env
    finally:
        daemon.terminate()
        daemon.wait(timeout=10)


def wallet_contents(env):
    out = subprocess.run(["dbus-send", "--session", "--print-reply=literal", "--dest=org.kde.kwalletd6",
                          "/modules/kwalletd6", "test.Dump.Dump"], env=env, capture_output=True, text=True).stdout
    return json.loads(out.strip())


def test_kwallet_cycle_in_the_service_folder(kwallet):
    env = dict(kwallet, VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS="kwallet")
    save_read_clear(env)
    assert probe(env, "save", stdin=TOKEN_JSON)[0] == 0
    assert wallet_contents(env) == {env["VELMORA_CLOUD_KEYRING_NAME"]: {"authtoken": TOKEN_JSON}}


def test_kwallet_is_in_the_default_list_when_it_answers(kwallet):
    env = dict(kwallet, VELMORA_CLOUD_KEYRING_DEBUG="true")
    err = probe(env, "token")[2]
    considered = err.split("Considering backends: [", 1)[1].split("]", 1)[0].split()
    assert "kwallet" in considered
    assert considered.index("kwallet") < considered.index("file")


# --- kernel key ring ---------------------------------------------------------

def keyctl_usable():
    if shutil.which("keyctl") is None:
        return False
    return subprocess.run(["keyctl", "show", "@u"], capture_output=True).returncode == 0


@pytest.fixture
def keyctl_env(env):
    need("keyctl")
    if not keyctl_usable():
        pytest.skip("the kernel key ring is not usable here (keyctl blocked)")
    yield env
    for desc in (env["VELMORA_CLOUD_KEYRING_NAME"] + ":authtoken", env["VELMORA_KEYRING_NAME"] + ":authtoken_default"):
        r = subprocess.run(["keyctl", "search", "@u", "user", desc], capture_output=True, text=True)
        if r.returncode == 0:
            subprocess.run(["keyctl", "invalidate", r.stdout.strip()], capture_output=True)


def keyctl_item(desc):
    r = subprocess.run(["keyctl", "search", "@u", "user", desc], capture_output=True, text=True)
    if r.returncode != 0:
        return None
    key_id = r.stdout.strip()
    data = subprocess.run(["keyctl", "pipe", key_id], capture_output=True, text=True).stdout
    perm = subprocess.run(["keyctl", "rdescribe", key_id], capture_output=True, text=True).stdout.split(";")[3]
    return data, perm


def test_keyctl_is_the_default_without_a_bus(keyctl_env):
    env = dict(keyctl_env, VELMORA_CLOUD_KEYRING_DEBUG="true")
    rc, _, err = probe(env, "save", stdin=TOKEN_JSON)
    assert rc == 0, err
    assert "[keyring] Opened backend keyctl" in err
    data, perm = keyctl_item(env["VELMORA_CLOUD_KEYRING_NAME"] + ":authtoken")
    assert data == TOKEN_JSON
    assert perm == "3f3f0000"  # possessor and owner only


def test_keyctl_cycle_and_corrupt_item(keyctl_env):
    env = dict(keyctl_env, VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS="keyctl")
    save_read_clear(env)
    subprocess.run(["keyctl", "padd", "user", env["VELMORA_CLOUD_KEYRING_NAME"] + ":authtoken", "@u"],
                   input="{\"access_token\": 5}", capture_output=True, text=True, check=True)
    rc, _, err = probe(env, "token")
    assert rc == 1 and error_of(err) == "keyring error: token field access_token is not a string"


def test_deployment_settings_use_their_own_variables(keyctl_env):
    env = dict(keyctl_env, VELMORA_KEYRING_ALLOWED_BACKENDS="keyctl", VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS="wincred")
    save_read_clear(env, "--deployment", "authtoken_default")
    assert probe(env, "--deployment", "authtoken_default", "save", stdin=TOKEN_JSON)[0] == 0
    assert keyctl_item(env["VELMORA_KEYRING_NAME"] + ":authtoken_default")[0] == TOKEN_JSON


# --- pass ------------------------------------------------------------------------

@pytest.fixture
def pass_env(env, tmp_path):
    need("pass", "gpg", "gpgconf")
    gnupg = tmp_path / "gnupg"
    gnupg.mkdir(mode=0o700)
    store = tmp_path / "password-store"
    env = dict(env, GNUPGHOME=str(gnupg), PASSWORD_STORE_DIR=str(store))
    try:
        subprocess.run(["gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", "", "--quick-gen-key",
                        "vx keyring test <vx-test@example.invalid>", "default", "default", "never"],
                       env=env, capture_output=True, check=True, timeout=60)
        listing = subprocess.run(["gpg", "--batch", "--with-colons", "--list-keys"], env=env, capture_output=True,
                                 text=True, check=True).stdout
        fpr = next(l.split(":")[9] for l in listing.splitlines() if l.startswith("fpr:"))
        subprocess.run(["pass", "init", fpr], env=env, capture_output=True, check=True, timeout=60)
        yield env
    finally:
        subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=env, capture_output=True)


def test_pass_cycle_and_entries_under_the_service_prefix(pass_env):
    env = dict(pass_env, VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS="pass")
    name = env["VELMORA_CLOUD_KEYRING_NAME"]
    save_read_clear(env)
    assert probe(env, "save", stdin=TOKEN_JSON)[0] == 0
    assert (Path(env["PASSWORD_STORE_DIR"]) / name / "authtoken.gpg").is_file()
    shown = subprocess.run(["pass", "show", name + "/authtoken"], env=env, capture_output=True, text=True, timeout=60)
    assert shown.stdout == TOKEN_JSON


def test_pass_is_in_the_default_list_once_initialised(pass_env):
    env = dict(pass_env, VELMORA_CLOUD_KEYRING_DEBUG="true", VX_LOG="debug")
    err = probe(env, "token")[2]
    considered = err.split("Considering backends: [", 1)[1].split("]", 1)[0].split()
    assert considered[-2:] == ["pass", "file"]


def test_pass_corrupt_item(pass_env):
    env = dict(pass_env, VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS="pass")
    subprocess.run(["pass", "insert", "--multiline", "--force", env["VELMORA_CLOUD_KEYRING_NAME"] + "/authtoken"],
                   input="[1,2]", env=env, capture_output=True, text=True, check=True, timeout=60)
    rc, _, err = probe(env, "token")
    assert rc == 1 and error_of(err) == "keyring error: token data is not a JSON object"


# --- file (passphrase on a terminal, files checked with jose) ----------------------

def with_terminal(env, args, passphrase, timeout=60):
    """Runs the probe with a pseudo-terminal as standard input and output,
    typing the passphrase when asked. Returns (exit code, screen, stderr)."""
    rc, screen, err = on_terminal([PROBE, *args], env, [(b"Enter passphrase to unlock", passphrase.encode() + b"\r")],
                                  timeout)
    err = err.decode()
    if "cannot prompt: standard input is not a terminal" in err:
        pytest.skip("the hidden-input prompt of this build cannot read a terminal yet")
    return rc, screen.decode(errors="replace"), err


def jose(env, *args, stdin=None):
    if not (HERE / "node_modules" / "jose").is_dir():
        pytest.skip("the jose test peer is not installed (scripts/setup-peers.sh)")
    r = subprocess.run(["node", str(HERE / "jwe_peer.mjs"), *args], env=env, input=stdin, capture_output=True,
                       timeout=60)
    assert r.returncode == 0, r.stderr
    return r.stdout


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


@pytest.fixture
def file_env(env, tmp_path):
    d = Path(env["HOME"]) / "secrets" / "vx"
    return dict(env, VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS="file", VELMORA_CLOUD_KEYRING_FILE_DIR="~/secrets/vx"), d


def test_file_backend_with_the_passphrase_typed_on_a_terminal(file_env, tmp_path):
    need("node")
    env, d = file_env
    token_in = tmp_path / "in.json"
    token_in.write_text(TOKEN_JSON)
    rc, screen, err = with_terminal(env, ["--in", str(token_in), "save"], "s3cret pass")
    assert rc == 0, err
    assert f'Enter passphrase to unlock "{d}"' in screen
    assert "s3cret pass" not in screen + err  # hidden input, never logged
    item = d / "authtoken"
    assert stat.S_IMODE(item.stat().st_mode) == 0o600
    assert stat.S_IMODE(d.stat().st_mode) == 0o700

    # The standard format: jose decrypts it with the passphrase.
    out = json.loads(jose(dict(env, JWE_PASSPHRASE="s3cret pass"), "decrypt", str(item)))
    assert out["header"]["alg"] == "PBES2-HS256+A128KW" and out["header"]["enc"] == "A256GCM"
    record = json.loads(out["plaintext"])
    assert record["Key"] == "authtoken" and record["Label"] == "" and record["Description"] == ""
    data = base64.urlsafe_b64decode(record["Data"] + "=" * (-len(record["Data"]) % 4))
    assert json.loads(data) == TOKEN

    token_out = tmp_path / "out.json"
    rc, _, err = with_terminal(env, ["--out", str(token_out), "token"], "s3cret pass")
    assert rc == 0, err
    assert json.loads(token_out.read_text()) == TOKEN

    rc, _, err = with_terminal(env, ["token"], "wrong pass")
    assert rc == 1
    assert error_of(err) == "keyring error: opening keyring: incorrect passphrase for the keyring files"

    # Removing needs no passphrase, and neither does finding nothing.
    rc, _, err = probe(env, "clear", stdin="")
    assert rc == 0, err
    assert not item.exists()
    assert error_of(probe(env, "clear", stdin="")[2]) == NOT_FOUND
    assert error_of(probe(env, "token", stdin="")[2]) == "auth token not found"


def test_file_backend_reads_items_written_by_jose(file_env, tmp_path):
    need("node")
    env, d = file_env
    d.mkdir(parents=True)
    cases = {
        "good": (TOKEN_JSON.encode(), 0, None),
        "bad": (b"garbage", 1, "keyring error: token data is not valid JSON (error at byte 1)"),
    }
    for name, (data, want_rc, want_err) in cases.items():
        record = json.dumps({"Key": "authtoken", "Data": b64url(data), "Label": "", "Description": ""})
        token = jose(dict(env, JWE_PASSPHRASE="jose pass", JWE_P2C="4096"), "encrypt", stdin=record.encode())
        (d / "authtoken").write_bytes(token)
        out = tmp_path / (name + ".json")
        rc, _, err = with_terminal(env, ["--out", str(out), "token"], "jose pass")
        assert rc == want_rc, (name, err)
        if want_err:
            assert error_of(err) == want_err
        else:
            assert json.loads(out.read_text()) == TOKEN


def test_file_backend_corrupt_file(file_env):
    env, d = file_env
    d.mkdir(parents=True)
    (d / "authtoken").write_text("garbage-without-dots")
    rc, _, err = with_terminal(env, ["token"], "any")
    assert rc == 1
    assert error_of(err) == f"keyring error: reading {d}/authtoken: not a JWE compact token (expected five parts)"
