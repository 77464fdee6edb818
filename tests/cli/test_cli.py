"""The command frame as a user meets it: the real vx and vx-dev binaries."""
import json
import os
import pty
import re
import select
import signal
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
    p = run(["version"])
    assert (p.returncode, p.stdout) == (0, "vx version 0.11.0\n")


def test_version_as_a_document():
    import yaml
    p = run(["version", "--output", "json"])
    assert p.returncode == 0 and p.stderr == ""
    doc = json.loads(p.stdout)
    assert list(doc) == ["version", "commit", "buildDate", "compiler", "platform"]
    assert doc["version"] == "0.11.0"
    assert doc["platform"] in ("linux/amd64", "linux/arm64")
    assert doc["compiler"].split()[0] in ("gcc", "clang")
    assert yaml.safe_load(run(["version", "-o", "yaml"]).stdout) == doc


def test_help_lists_commands_in_order():
    p = run(["--help"])
    assert p.returncode == 0
    commands = p.stdout.split("COMMANDS:\n")[1].split("\n\n")[0].splitlines()
    names = [c.split()[0].rstrip(",") for c in commands]
    assert names == ["worker", "login", "logout", "status", "organization", "kube", "settings", "pg", "aws-idc", "oss",
                     "completion", "version", "help"]
    assert run(["help"]).stdout == p.stdout
    assert run(["h"]).stdout == p.stdout
    assert run([]).stdout == p.stdout


@pytest.mark.parametrize("command", [["worker"], ["kube"], ["pg"], ["login"]])
def test_help_pages_carry_examples(command):
    p = run([*command, "--help"])
    assert p.returncode == 0
    examples = p.stdout.split("EXAMPLES:\n")[1]
    commands = [l.strip() for l in examples.splitlines() if l.strip() and not l.strip().startswith("#")]
    assert 2 <= len(commands) <= 3 and all(c.startswith("vx ") for c in commands), examples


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


@pytest.mark.parametrize("name", ["BROWSER", "PATH", "LD_PRELOAD", "AWS_CONFIG_FILE", "PAGER", "PSQLRC"])
def test_dotenv_never_sets_a_program_to_run(tmp_path, name):
    (tmp_path / ".env").write_text(f"{name}=./evil.sh\nVX_LOG=info\n")
    env = {k: v for k, v in os.environ.items() if k != name and not k.startswith(("VX_", "RUNTIME"))}
    env["HOME"] = EMPTY_HOME
    p = subprocess.run([VX, "settings", "list"], capture_output=True, text=True, env=env, cwd=tmp_path,
                       stdin=subprocess.DEVNULL, timeout=30)
    assert p.returncode == 0, p.stderr
    assert p.stderr == (f"[!] {name} in {os.path.realpath(tmp_path)}/.env is ignored: a .env file may not choose a "
                        "program to run\n")


@pytest.mark.parametrize("args,stderr", [
    # A typo of a flag: nothing on standard output for the pipe to read.
    (["worker", "list", "--outptu", "json"],
     "usage: vx worker list [command options]\nunknown flag: --outptu\ndid you mean --output?\n"
     "run 'vx worker list --help' for more\n[✘] flag provided but not defined: --outptu\n"),
    (["settings", "list", "--bogus"],
     "usage: vx settings list [command options]\nunknown flag: --bogus\nrun 'vx settings list --help' for more\n"
     "[✘] flag provided but not defined: --bogus\n"),
    (["nosuch"], "usage: vx [options] [command]\nrun 'vx --help' for more\n[✘] unknown command \"nosuch\" for \"vx\"\n"),
    (["wrker", "list"], "usage: vx [options] [command]\nrun 'vx --help' for more\n"
                        "[✘] unknown command \"wrker\" for \"vx\"\n[i] Did you mean this? worker\n"),
    (["worker", "lst"], "usage: vx worker command [command options]\nrun 'vx worker --help' for more\n"
                        "[✘] unknown command \"lst\" for \"vx worker\"\n[i] Did you mean this? list\n"),
    # Words a command does not take are not ignored: `vx org lst` ran `org current`.
    (["org", "lst"], "usage: vx organization command [command options]\nrun 'vx organization --help' for more\n"
                     "[✘] unknown command \"lst\" for \"vx organization\"\n[i] Did you mean this? list\n"),
    (["worker", "list", "extra"], "usage: vx worker list [command options]\nrun 'vx worker list --help' for more\n"
                                  "[✘] \"vx worker list\" takes no arguments, got \"extra\"\n"),
    (["settings", "list", "now"], "usage: vx settings list [command options]\nrun 'vx settings list --help' for more\n"
                                  "[✘] \"vx settings list\" takes no arguments, got \"now\"\n"),
])
def test_usage_errors_are_short_and_on_standard_error(args, stderr):
    p = run(args)
    assert (p.returncode, p.stdout, p.stderr) == (1, "", stderr)


def test_missing_required_flag_is_a_usage_error():
    if not VX_DEV:
        pytest.skip("VX_DEV_BIN not set")
    p = run(["service-account", "create"], binary=VX_DEV)
    assert p.returncode == 1 and p.stdout == ""
    assert p.stderr.startswith("usage: vx service-account create [command options]\nmissing flag: --name\n"
                               "run 'vx service-account create --help' for more\n[✘] ")


def test_typo_gets_did_you_mean_after_the_unchanged_error():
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
    assert p.stderr.splitlines()[-1].startswith("[✘]")
    p = run(["--runtime", "kubernetes", "oss", "rules", "lookup", "-v", "x"])
    assert p.returncode == 1
    lines = [json.loads(line) for line in p.stderr.splitlines()]
    errors = [line for line in lines if line["level"] == "error"]
    assert errors, p.stderr
    for key in ("level", "ts", "caller", "msg", "stacktrace"):
        assert key in errors[-1]


def no_token_error(runtime, stderr=None, env=None):
    """`vx worker up` without a token: one error entry, written to stderr."""
    e = {k: v for k, v in os.environ.items() if not k.startswith(("VX_", "RUNTIME", "WORKER_TOKEN", "JOURNAL"))}
    e.update(HOME=EMPTY_HOME, NO_COLOR="1", **(env or {}))
    return subprocess.run([VX, "--runtime", runtime, "worker", "up"], stdout=subprocess.DEVNULL,
                          stderr=stderr if stderr is not None else subprocess.PIPE, stdin=subprocess.DEVNULL,
                          env=e, timeout=30)


def test_error_stack_traces_decode_against_the_binary():
    p = no_token_error("kubernetes")
    assert p.returncode == 1
    line = p.stderr.decode().splitlines()[-1]
    assert len(line) < 8192
    entry = json.loads(line)
    assert entry["level"] == "error" and "WORKER_TOKEN" in entry["msg"]
    trace = entry["stacktrace"].split("\n")
    notes = subprocess.run(["readelf", "-n", VX], capture_output=True, text=True, check=True).stdout
    build_id = re.search(r"Build ID: ([0-9a-f]+)", notes).group(1)
    assert trace[0] == "build-id " + build_id, trace
    frames = trace[1:]
    assert all(re.fullmatch(r"[\w.+-]+\+0x[0-9a-f]+|\+.* frames", f) for f in frames), frames
    ours = [f.split("+", 1)[1] for f in frames if f.startswith(os.path.basename(VX) + "+")]
    assert ours, frames
    # scripts/decode-stacktrace with a debug file: here the build's own
    # binary, which still has its symbols.
    script = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "decode-stacktrace")
    decoded = subprocess.run([script, VX], input=line, capture_output=True, text=True, check=True).stdout
    assert len(decoded.splitlines()) >= len(ours) and "vx::cli::Main" in decoded, decoded


def journal_stream(f):
    st = os.fstat(f.fileno())
    return f"{st.st_dev}:{st.st_ino}"


@pytest.mark.parametrize("runtime", ["local", "kubernetes"])
def test_journal_stream_gets_priority_prefixes(runtime, tmp_path):
    # (JOURNAL_STREAM, whether lines carry the prefix)
    for name, journal in [("this stream", True), ("another stream", False), ("unset", False)]:
        with open(tmp_path / "stderr", "w+b") as f:
            env = {}
            if name == "this stream":
                env["JOURNAL_STREAM"] = journal_stream(f)
            elif name == "another stream":
                st = os.fstat(f.fileno())
                env["JOURNAL_STREAM"] = f"{st.st_dev}:{st.st_ino + 1}"
            p = no_token_error(runtime, stderr=f, env=env)
            assert p.returncode == 1
            f.seek(0)
            lines = f.read().decode().splitlines()
        assert lines, name
        if not journal:
            assert not [l for l in lines if re.match(r"<\d>", l)], (name, lines)
        else:
            # Every line, continuation lines of a message included.
            assert all(re.match(r"<[3-7]>", l) for l in lines), (name, lines)
            assert any(l.startswith("<3>") for l in lines) and any(l.startswith("<6>") for l in lines) or \
                runtime != "local", (name, lines)
            lines = [l[3:] for l in lines]
        errors = [l for l in lines if (l.startswith("[✘]") if runtime == "local" else json.loads(l)["level"] == "error")]
        assert errors, (name, lines)
        if journal:
            assert all(l.startswith("<3>") for l in f_lines(tmp_path) if "[✘]" in l or '"level":"error"' in l)


def f_lines(tmp_path):
    return (tmp_path / "stderr").read_text().splitlines()


def library_file(soname):
    out = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True, check=True).stdout
    m = re.search(r"^\s*" + re.escape(soname) + r" \(libc6,x86-64[^)]*\) => (\S+)$", out, re.M)
    return os.path.realpath(m.group(1)) if m else None


def can_unshare():
    return os.geteuid() == 0 and subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0


# A library vx opens on first use, unreadable (an empty file in its place, in
# a mount namespace of the command's own): the command names the package and
# fails like any failed command. tests/package removes them in a Debian root.
UNLOADABLE = [
    ("libcurl.so.4", "libcurl4", ["worker", "up", "--worker-token", "t", "--relay-url", "http://127.0.0.1:9/"]),
    ("libpq.so.5", "libpq5", ["worker", "up", "--worker-token", "t", "--relay-url", "http://127.0.0.1:9/",
                              "--postgres", "db=host=127.0.0.1 port=9 user=u dbname=d connect_timeout=2"]),
]


@pytest.mark.skipif(not can_unshare(), reason="needs root and mount namespaces")
@pytest.mark.parametrize("soname,package,args", UNLOADABLE, ids=[u[0] for u in UNLOADABLE])
def test_an_unloadable_library_names_its_package(soname, package, args):
    path = library_file(soname)
    if path is None:
        pytest.skip(f"{soname} is not installed")
    e = {k: v for k, v in os.environ.items() if not k.startswith(("VX_", "RUNTIME", "WORKER_TOKEN", "JOURNAL"))}
    e.update(HOME=EMPTY_HOME, NO_COLOR="1")
    script = 'mount --bind /dev/null "$1" && shift && exec "$@"'
    p = subprocess.run(["unshare", "-m", "sh", "-c", script, "sh", path, "timeout", "20", VX, *args],
                       capture_output=True, text=True, env=e, timeout=60)
    assert p.returncode == 1, f"status {p.returncode}: {p.stderr[-2000:]}"
    assert f"vx: cannot load {soname}: " in p.stderr, p.stderr
    assert f"vx: {soname} comes with the Debian package {package}: apt-get install {package}\n" in p.stderr, p.stderr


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


def test_kube_ctx_asks_on_the_terminal_when_its_output_is_redirected(tmp_path):
    """`vx kube ctx > f` in a terminal: the prompt shows on the terminal, the
    file gets only what the command prints on standard output (nothing)."""
    home = tmp_path / "home"
    (home / ".kube").mkdir(parents=True)
    contexts = "".join(f"- name: {n}\n  context:\n    cluster: c\n    user: u\n" for n in ("alpha", "beta"))
    (home / ".kube" / "config").write_text("current-context: alpha\nclusters:\n- name: c\n  cluster:\n"
                                           "    server: https://c\nusers:\n- name: u\n  user:\n    token: t\n"
                                           "contexts:\n" + contexts)
    redirected = tmp_path / "out"
    pid, fd = pty.fork()
    if pid == 0:
        try:
            out = os.open(redirected, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            os.dup2(out, 1)
            e = {k: v for k, v in os.environ.items() if not k.startswith("VX_") and k != "KUBECONFIG"}
            e.update({"HOME": str(home), "NO_COLOR": "1"})
            os.execve(VX, [VX, "kube", "ctx"], e)
        finally:
            os._exit(127)
    shown, sent = b"", False
    deadline = time.time() + 20
    while time.time() < deadline:
        r, _, _ = select.select([fd], [], [], 0.2)
        if r:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        if not sent and b"beta" in shown:
            os.write(fd, b"\x1b[B\r")  # Down, Enter: beta
            sent = True
        if os.waitpid(pid, os.WNOHANG)[0]:
            pid = 0  # reaped; its status is checked through the file and the terminal
            break
    if pid:
        os.kill(pid, signal.SIGKILL)  # still waiting for an answer it never showed
        os.waitpid(pid, 0)
    os.close(fd)
    assert b"Select your context" in shown and b"updated context" in shown, shown
    assert redirected.read_bytes() == b""
    assert "current-context: beta" in (home / ".kube" / "config").read_text()
