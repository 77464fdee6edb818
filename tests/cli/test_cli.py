"""The command frame as a user meets it: the real vx and vx-dev binaries."""
import json
import os
import pty
import select
import subprocess
import tempfile
import time

import pytest

VX = os.environ.get("VX_BIN")
VX_DEV = os.environ.get("VX_DEV_BIN")
pytestmark = pytest.mark.skipif(not VX or not os.path.exists(VX), reason="VX_BIN not set (run through ctest)")

ESC = "\x1b"
# An empty home: no sign-in state or configuration of the machine leaks in.
EMPTY_HOME = tempfile.mkdtemp(prefix="vx-cli-home-")


def run(args, binary=None, env=None, cwd=None, **kw):
    e = {k: v for k, v in os.environ.items() if not k.startswith(("VX_", "RUNTIME"))}
    e["HOME"] = kw.pop("home", EMPTY_HOME)
    if env:
        e.update(env)
    return subprocess.run([binary or VX, *args], capture_output=True, text=True, env=e, cwd=cwd,
                          stdin=subprocess.DEVNULL, timeout=30)


def settings(out):
    rows = {}
    lines = out.strip().splitlines()
    assert lines[0].split() == ["NAME", "VALUE"]
    for line in lines[1:]:
        name, value = line.split(None, 1)
        rows[name] = value.strip()
    return rows


def test_version():
    for flag in ("--version", "-v"):
        p = run([flag])
        assert p.returncode == 0 and p.stdout == "vx version 0.11.0\n"
    p = run(["--version"], binary=VX_DEV)
    assert p.stdout == "vx version dev\n"


def test_help_lists_commands_in_order():
    p = run(["--help"])
    assert p.returncode == 0
    commands = p.stdout.split("COMMANDS:\n")[1].split("\n\n")[0].splitlines()
    names = [c.split()[0].rstrip(",") for c in commands]
    assert names == ["worker", "login", "logout", "status", "organization", "kube", "settings", "pg", "aws-idc", "oss",
                     "completion", "help"]
    assert run(["help"]).stdout == p.stdout
    assert run(["h"]).stdout == p.stdout
    assert run([]).stdout == p.stdout


def test_dev_variant_commands():
    assert "cert" not in run(["--help"]).stdout
    dev = run(["--help"], binary=VX_DEV).stdout
    assert "\n   cert" in dev and "service-account" not in dev
    p = run(["cert", "issue"])
    assert p.returncode == 1 and 'unknown command "cert"' in p.stderr
    p = run(["service-account", "create"], binary=VX_DEV)
    assert p.returncode == 1 and "--name is required" in p.stderr
    p = run(["service-account", "--help"], binary=VX_DEV)
    assert p.returncode == 0 and "create" in p.stdout


def test_settings_list_rows():
    p = run(["settings", "list"])
    assert p.returncode == 0, p.stderr
    rows = settings(p.stdout)
    assert set(rows) == {"K8ProxyServerAddress", "verbose", "runtime", "relay-url", "auth-url"}
    assert rows["verbose"] == "false" and rows["runtime"] == "local"
    assert rows["K8ProxyServerAddress"].endswith(":8443")
    rows = settings(run(["settings", "list", "--verbose", "--relay-url", "https://r.example"]).stdout)
    assert rows["verbose"] == "true" and rows["relay-url"] == "https://r.example"


def test_flag_beats_env_beats_default():
    rows = settings(run(["settings", "list"], env={"VX_AUTH_URL": "https://env.example"}).stdout)
    assert rows["auth-url"] == "https://env.example"
    rows = settings(run(["--auth-url", "https://flag.example", "settings", "list"],
                        env={"VX_AUTH_URL": "https://env.example"}).stdout)
    assert rows["auth-url"] == "https://flag.example"


def test_dotenv_fills_only_unset_variables(tmp_path):
    (tmp_path / ".env").write_text("VX_RELAY_URL=https://dotenv-relay.example\nVX_AUTH_URL=https://dotenv-auth.example\n")
    p = run(["settings", "list"], cwd=tmp_path, env={"VX_AUTH_URL": "https://env-auth.example"})
    rows = settings(p.stdout)
    assert rows["relay-url"] == "https://dotenv-relay.example"
    assert rows["auth-url"] == "https://env-auth.example"
    (tmp_path / ".env").write_text("VX_RELAY_URL=https://x.example\nnot an assignment\n")
    rows = settings(run(["settings", "list"], cwd=tmp_path).stdout)
    assert rows["relay-url"] != "https://x.example"


def test_dotenv_endpoints_are_honoured_with_one_warning(tmp_path):
    (tmp_path / ".env").write_text("VX_API_URL=https://elsewhere.example\nVX_LOG=info\n")
    p = run(["settings", "list"], cwd=tmp_path)
    assert p.returncode == 0
    assert p.stderr == (f"[!] VX_API_URL=https://elsewhere.example comes from {os.path.realpath(tmp_path)}/.env: vx "
                        "sends its requests (with your sign-in token) there\n")
    # Set in the environment already: the file changes nothing and says nothing.
    p = run(["settings", "list"], cwd=tmp_path, env={"VX_API_URL": "https://mine.example"})
    assert p.returncode == 0 and p.stderr == ""
    # Variables other than the endpoints are filled silently.
    (tmp_path / ".env").write_text("VX_LOG=info\nRUNTIME=local\n")
    assert run(["settings", "list"], cwd=tmp_path).stderr == ""


def test_usage_errors_exit_1():
    p = run(["settings", "list", "--bogus"])
    assert p.returncode == 1
    assert p.stdout.startswith("Incorrect Usage: flag provided but not defined: --bogus")
    assert p.stderr == "[✘] flag provided but not defined: --bogus\n"
    p = run(["nosuch"])
    assert p.returncode == 1 and p.stderr == '[✘] unknown command "nosuch" for "vx"\n'


def test_typo_gets_did_you_mean_after_the_unchanged_error():
    p = run(["wrker", "list"])
    assert p.returncode == 1
    assert p.stdout.startswith('Incorrect Usage: unknown command "wrker" for "vx"\n')
    assert p.stderr == '[✘] unknown command "wrker" for "vx"\n[i] Did you mean this? worker\n'
    p = run(["worker", "lst"])
    assert p.stderr == '[✘] unknown command "lst" for "vx worker"\n[i] Did you mean this? list\n'
    p = run(["kube", "c"])
    assert p.stderr.endswith("[i] Did you mean one of these? credentials, cluster, config, ctx\n")


def test_unbuilt_command_says_so():
    p = run(["oss", "rules", "lookup", "-v", "x"])
    if "not available" not in p.stderr:
        pytest.skip("oss rules lookup is implemented in this build")
    assert p.returncode == 1
    assert p.stderr == '[✘] the command "vx oss rules lookup" is not available in this build yet\n'


def test_runtime_other_than_local_logs_json():
    p = run(["--runtime", "kubernetes", "nosuch-subcommand-after-parse"])
    # Usage errors come before the start-up hook: still console lines.
    assert p.stderr.startswith("[✘]")
    p = run(["--runtime", "kubernetes", "oss", "rules", "lookup", "-v", "x"])
    assert p.returncode == 1
    lines = [json.loads(line) for line in p.stderr.splitlines()]
    errors = [line for line in lines if line["level"] == "error"]
    assert errors, p.stderr
    for key in ("level", "ts", "caller", "msg", "stacktrace"):
        assert key in errors[-1]


def test_colour_on_a_terminal_and_no_color():
    def on_pty(env):
        pid, fd = pty.fork()
        if pid == 0:
            try:
                e = {k: v for k, v in os.environ.items() if not k.startswith("VX_")}
                e.update(env)
                os.execve(VX, [VX, "nosuch"], e)
            finally:
                os._exit(127)
        out = b""
        deadline = time.time() + 10
        while time.time() < deadline:
            r, _, _ = select.select([fd], [], [], 0.2)
            if r:
                try:
                    chunk = os.read(fd, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                out += chunk
        os.waitpid(pid, 0)
        os.close(fd)
        return out.decode()

    coloured = on_pty({"TERM": "xterm"})
    assert f"{ESC}[0m{ESC}[0;38;5;240m{ESC}[0m{ESC}[0;31m[✘] unknown command" in coloured
    assert ESC not in on_pty({"TERM": "xterm", "NO_COLOR": ""})
    assert ESC not in on_pty({"TERM": "dumb"})
