"""The Debian package: built with cpack from this build tree, checked with
dpkg-deb and lintian, then installed with apt-get into a fresh bookworm root,
where vx runs and loads each library it loads on first use."""

import os
import re
import shutil
import subprocess

import pytest

import debian_root

BUILD = os.environ["VX_BUILD_DIR"]
VERSION = os.environ.get("VX_VERSION", "0.11.0")
with open(os.path.join(BUILD, "package-doc", "lazy-depends.txt")) as f:
    LAZY_DEPENDS = f.read().strip()


def arch():
    return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True, check=True).stdout.strip()


def has_debug_info(path):
    out = subprocess.run(["readelf", "-S", "-W", path], capture_output=True, text=True, check=True).stdout
    return ".debug_info" in out


def needed(path):
    out = subprocess.run(["readelf", "-d", "-W", path], capture_output=True, text=True, check=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def package_of(soname):
    """The Debian package of an installed shared library."""
    out = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True, check=True).stdout
    m = re.search(r"^\s*" + re.escape(soname) + r" \(libc6,x86-64[^)]*\) => (\S+)$", out, re.M) or \
        re.search(r"^\s*" + re.escape(soname) + r" .* => (\S+)$", out, re.M)
    assert m, soname
    owner = subprocess.run(["dpkg", "-S", os.path.realpath(m.group(1))], capture_output=True, text=True)
    if owner.returncode != 0:
        owner = subprocess.run(["dpkg", "-S", m.group(1)], capture_output=True, text=True, check=True)
    return owner.stdout.split(":")[0]


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    if shutil.which("cpack") is None or shutil.which("dpkg-shlibdeps") is None:
        pytest.skip("needs cpack and dpkg-shlibdeps")
    out = tmp_path_factory.mktemp("package")
    r = subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", str(out)],
                       capture_output=True, text=True, timeout=600, cwd=BUILD)
    assert r.returncode == 0, r.stdout + r.stderr
    deb = out / f"vx_{VERSION}_{arch()}.deb"
    assert deb.exists(), sorted(os.listdir(out))
    return deb


def field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", str(deb), name], capture_output=True, text=True, check=True).stdout.strip()


def test_control_fields_list_the_lazily_loaded_libraries(package):
    depends = field(package, "Depends")
    print("Depends:", depends)
    print("Installed-Size (KiB):", field(package, "Installed-Size"))
    names = {re.split(r"[ (]", d.strip())[0] for d in depends.split(",")}
    # What dpkg-shlibdeps finds in the binary: the package of every library it names...
    assert "libc6" in names
    for soname in needed(os.path.join(BUILD, "bin", "vx")):
        assert package_of(soname) in names, soname
    # ...and what vx opens itself on first use, which it cannot see.
    lazy = {re.split(r"[ (]", d.strip())[0] for d in LAZY_DEPENDS.split(",") if d.strip()}
    assert lazy, "the build names no lazily loaded library"
    assert {"libcurl4", "libpq5", "libssl3", "libsecret-1-0"} <= lazy
    assert lazy <= names
    assert field(package, "Recommends") == "postgresql-client"
    assert field(package, "Package") == "vx" and field(package, "Version") == VERSION


def test_contents_stripped_binary_pages_completions_docs(package, tmp_path):
    subprocess.run(["dpkg-deb", "-x", str(package), str(tmp_path)], check=True)
    for f in ["usr/bin/vx", "usr/share/man/man1/vx.1.gz", "usr/share/man/man1/vx-worker.1.gz",
              "usr/share/bash-completion/completions/vx", "usr/share/zsh/vendor-completions/_vx",
              "usr/share/fish/vendor_completions.d/vx.fish", "usr/share/doc/vx/README.md",
              "usr/share/doc/vx/copyright", "usr/share/doc/vx/changelog.gz",
              "usr/lib/systemd/system/vx-worker.service", "etc/vx/worker.env"]:
        assert (tmp_path / f).exists(), f
    # The unit as shipped in deploy/, and the example secrets readable by root only.
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "deploy", "systemd", "vx-worker.service")) as f:
        assert (tmp_path / "usr/lib/systemd/system/vx-worker.service").read_text() == f.read()
    assert oct((tmp_path / "etc/vx/worker.env").stat().st_mode & 0o777) == "0o600"
    assert "WORKER_TOKEN=" in (tmp_path / "etc/vx/worker.env").read_text()
    control = tmp_path / "control"
    subprocess.run(["dpkg-deb", "-e", str(package), str(control)], check=True)
    assert (control / "conffiles").read_text().split() == ["/etc/vx/worker.env"]
    for script in ("postinst", "prerm", "postrm"):
        assert os.access(control / script, os.X_OK), script
    assert not has_debug_info(str(tmp_path / "usr/bin/vx"))
    # The debug information went into its own package, which gdb finds by build id.
    if has_debug_info(os.path.join(BUILD, "bin", "vx")):
        ddebs = list(package.parent.glob(f"vx-dbgsym_{VERSION}_{arch()}.ddeb"))
        assert ddebs, sorted(os.listdir(package.parent))
        listing = subprocess.run(["dpkg-deb", "-c", str(ddebs[0])], capture_output=True, text=True,
                                 check=True).stdout
        assert re.search(r"usr/lib/debug/\.build-id/../.+\.debug", listing), listing


def lintian(path):
    r = subprocess.run(["lintian", "-I", "--fail-on", "error", "--tag-display-limit", "0", str(path)],
                       capture_output=True, text=True, timeout=600)
    print(r.stdout)
    return r


@pytest.mark.skipif(shutil.which("lintian") is None, reason="lintian is not installed")
def test_lintian_reports_no_errors(package):
    r = lintian(package)
    assert r.returncode == 0, r.stdout + r.stderr
    assert not re.search(r"^[EW]: ", r.stdout, re.M), r.stdout
    # A misspelt word lintian finds in the binary is a slip when our sources
    # write it; otherwise it is a piece of a longer text that the compiler
    # stored in parts ("mor" of "more"), which it reports all the same. Where
    # the texts are cut depends on the optimisation level, so such pieces get
    # no override (one that goes unused is a warning of its own).
    repo = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    slips = []
    for wrong, right in re.findall(r"spelling-error-in-binary (\S+) (\S+)", r.stdout):
        found = subprocess.run(["git", "grep", "-n", "-w", "-i", "-e", wrong, "--", "*.cpp", "*.h", "*.c",
                                ":!*_test.cpp", ":!lib/deps/*"], capture_output=True, text=True, cwd=repo).stdout
        if re.search(r'"[^"\n]*\b' + re.escape(wrong) + r'\b[^"\n]*"', found, re.I):
            slips.append(f"{wrong} (for {right}):\n{found}")
    assert not slips, "\n".join(slips)


@pytest.mark.skipif(shutil.which("lintian") is None, reason="lintian is not installed")
def test_lintian_passes_the_debug_symbols_package(package):
    ddebs = list(package.parent.glob(f"vx-dbgsym_{VERSION}_{arch()}.ddeb"))
    sections = subprocess.run(["readelf", "-S", "-W", os.path.join(BUILD, "bin", "vx")], capture_output=True,
                              text=True).stdout
    if not ddebs or ".debug_info" not in sections:
        pytest.skip("this build has no debug information")
    r = lintian(ddebs[0])
    assert r.returncode == 0, r.stdout + r.stderr
    assert not re.search(r"^[EW]: ", r.stdout, re.M), r.stdout


@pytest.fixture(scope="module")
def root(package, tmp_path_factory):
    path = tmp_path_factory.mktemp("bookworm") / "root"
    debian_root.make(path, [str(package)])
    yield path
    debian_root.remove(path)


def run_vx(root, args, env=None, timeout=60):
    # LD_DEBUG=libs shows each library the dynamic loader initialises.
    r = debian_root.run(root, ["vx", *args], env=dict(LD_DEBUG="libs", NO_COLOR="1", **(env or {})), timeout=timeout)
    assert "cannot load" not in r.stderr, r.stderr
    assert r.returncode >= 0, f"vx died of signal {-r.returncode}:\n{r.stderr[-3000:]}"
    return r


def loaded(r, soname):
    return re.search(r"calling init: \S*/" + re.escape(soname), r.stderr) is not None


def test_the_worker_unit_is_installed_disabled(root):
    r = debian_root.run(root, ["sh", "-c", "ls /etc/systemd/system/*.wants/ 2>/dev/null | grep vx-worker; "
                                           "stat -c %a /etc/vx/worker.env; "
                                           "dpkg-query -W -f '${Conffiles}' vx"])
    assert "vx-worker" not in r.stdout.split("\n")[0], r.stdout
    assert r.stdout.split("\n")[0] == "600", r.stdout
    assert "/etc/vx/worker.env" in r.stdout, r.stdout
    assert debian_root.run(root, ["test", "-f", "/usr/lib/systemd/system/vx-worker.service"]).returncode == 0


def test_vx_runs_in_a_fresh_root(root):
    r = run_vx(root, ["--version"])
    assert r.returncode == 0 and r.stdout == f"vx version {VERSION}\n"
    r = run_vx(root, ["settings", "list"])
    assert r.returncode == 0, r.stderr[-2000:]
    assert re.search(r"relay-url\s+https://", r.stdout), r.stdout
    r = run_vx(root, ["kube", "config", "update", "--help"])
    assert r.returncode == 0 and "--server-address" in r.stdout
    # The completion directories the package fills are where the shells look.
    r = debian_root.run(root, ["test", "-s", "/usr/share/bash-completion/completions/vx"])
    assert r.returncode == 0


def test_each_lazily_loaded_library_loads(root):
    # The credential store: logout removes the token from the stores it can reach.
    r = run_vx(root, ["logout"], env={"VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS": "secret-service,keyctl"})
    assert loaded(r, "libsecret-1.so.0") or loaded(r, "libkeyutils.so.1"), r.stderr[-3000:]

    # libcurl: the worker's first call to a relay that is not there.
    r = debian_root.run(root, ["timeout", "-s", "TERM", "8", "vx", "worker", "up", "--worker-token", "t",
                               "--relay-url", "http://127.0.0.1:9/"],
                        env={"LD_DEBUG": "libs", "NO_COLOR": "1"}, timeout=60)
    assert "cannot load" not in r.stderr
    assert "failed to reconnect due to the following error" in r.stderr, r.stderr[-3000:]
    assert loaded(r, "libcurl.so.4"), r.stderr[-3000:]

    # libpq: a database that does not answer.
    r = debian_root.run(root, ["timeout", "-s", "TERM", "8", "vx", "worker", "up", "--worker-token", "t",
                               "--relay-url", "http://127.0.0.1:9/", "--postgres",
                               "db=host=127.0.0.1 port=9 user=u dbname=d connect_timeout=2"],
                        env={"LD_DEBUG": "libs", "NO_COLOR": "1"}, timeout=60)
    assert "cannot load" not in r.stderr
    assert loaded(r, "libpq.so.5"), r.stderr[-3000:]


# Each library vx opens on first use, made unavailable in the root: the
# command names the package that brings it back and fails like any failed
# command (status 1), without a core dump.
WORKER = ["worker", "up", "--worker-token", "t", "--relay-url", "http://127.0.0.1:9/"]
MISSING = [
    ("libcurl4", WORKER, {}),
    ("libssl3", WORKER, {}),
    ("libpq5", WORKER + ["--postgres", "db=host=127.0.0.1 port=9 user=u dbname=d connect_timeout=2"], {}),
    ("libkeyutils1", ["logout"], {"VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS": "keyctl"}),
]


@pytest.mark.parametrize("missing,args,env", MISSING, ids=[m[0] for m in MISSING])
def test_a_missing_library_names_its_package(root, missing, args, env):
    hide = f"for f in $(dpkg -L {missing} | grep '\\.so'); do [ -f \"$f\" ] && mv \"$f\" \"$f.hidden\"; done; true"
    show = f"for f in $(dpkg -L {missing} | grep '\\.so'); do [ -f \"$f.hidden\" ] && mv \"$f.hidden\" \"$f\"; done; true"
    assert debian_root.run(root, ["sh", "-c", hide]).returncode == 0
    try:
        r = debian_root.run(root, ["timeout", "-s", "TERM", "20", "vx", *args], env=dict(NO_COLOR="1", **env),
                            timeout=60)
    finally:
        assert debian_root.run(root, ["sh", "-c", show]).returncode == 0
    assert r.returncode == 1, f"status {r.returncode}:\n{r.stderr[-3000:]}"
    assert re.search(r"^vx: cannot load lib\S+\.so\.\d+: ", r.stderr, re.M), r.stderr[-3000:]
    assert f"comes with the Debian package {missing}: apt-get install {missing}\n" in r.stderr, r.stderr[-3000:]


def test_purge_removes_the_unit_and_the_example_secrets(root):
    """Last in this file: it takes vx out of the root. The maintainer scripts
    run cleanly where systemd does not run, and purge takes the conffile."""
    r = debian_root.run(root, ["dpkg", "--remove", "vx"], timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    assert debian_root.run(root, ["test", "-e", "/usr/lib/systemd/system/vx-worker.service"]).returncode != 0
    # Removed, not purged: the admin's secrets stay.
    assert debian_root.run(root, ["test", "-f", "/etc/vx/worker.env"]).returncode == 0
    r = debian_root.run(root, ["dpkg", "--purge", "vx"], timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    assert debian_root.run(root, ["test", "-e", "/etc/vx/worker.env"]).returncode != 0
