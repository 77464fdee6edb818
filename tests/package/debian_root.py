"""Debian bookworm roots for the package and image tests, through
scripts/debian-root.sh (one cached base tarball per build tree)."""

import os
import shutil
import subprocess

import pytest

REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(REPO, "scripts", "debian-root.sh")


def cache_dir():
    return os.environ.get("VX_DEBIAN_ROOT_CACHE") or os.path.join(os.environ.get("VX_BUILD_DIR", REPO), "debian-root")


def skip_unless_possible():
    r = subprocess.run([SCRIPT, "check"], capture_output=True, text=True)
    if r.returncode != 0:
        pytest.skip("cannot make a Debian root here: " + r.stdout.strip())


def make(root, packages, timeout=900):
    """A fresh bookworm root with `packages` (names or .deb paths) installed
    by apt-get. Skips when the base cannot be built (no mirror reachable);
    a failure after that, such as an unresolvable dependency, fails."""
    skip_unless_possible()
    base = subprocess.run([SCRIPT, "base", cache_dir()], capture_output=True, text=True, timeout=timeout)
    if base.returncode != 0:
        pytest.skip("mmdebstrap could not build a bookworm root (is a Debian mirror reachable?): " +
                    base.stderr.strip()[-500:])
    r = subprocess.run([SCRIPT, "make", str(root), cache_dir(), *packages], capture_output=True, text=True,
                       timeout=timeout)
    assert r.returncode == 0, r.stdout[-3000:] + r.stderr[-3000:]
    return r.stdout


def run(root, args, timeout=60, env=None, **kw):
    """Runs args inside the root; env entries are set for the command only."""
    pre = ["env"] + [f"{k}={v}" for k, v in (env or {}).items()] if env else []
    return subprocess.run([SCRIPT, "run", str(root), *pre, *args], capture_output=True, text=True,
                          timeout=timeout, **kw)


def popen(root, args, env=None, **kw):
    pre = ["env"] + [f"{k}={v}" for k, v in (env or {}).items()] if env else []
    return subprocess.Popen([SCRIPT, "run", str(root), *pre, *args], **kw)


def remove(root):
    shutil.rmtree(root, ignore_errors=True)
