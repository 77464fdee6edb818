"""`cmake --install` (what `make install` runs) into a DESTDIR stage: the
stripped binary, manual pages that mandoc finds clean, the completion
scripts where bash-completion, zsh and fish look, and the docs."""

import os
import shutil
import subprocess

import pytest

BUILD = os.environ["VX_BUILD_DIR"]
REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
VX = os.path.join(BUILD, "bin", "vx")


@pytest.fixture(scope="module")
def stage(tmp_path_factory):
    d = tmp_path_factory.mktemp("stage")
    r = subprocess.run(["cmake", "--install", BUILD, "--prefix", "/usr/local"], capture_output=True, text=True,
                       env=dict(os.environ, DESTDIR=str(d)), timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
    return d / "usr" / "local"


def test_files_land_where_the_tools_look(stage):
    expected = ["bin/vx", "share/man/man1/vx.1.gz", "share/man/man1/vx-worker.1.gz", "share/man/man1/vx-kube.1.gz",
                "share/bash-completion/completions/vx", "share/zsh/site-functions/_vx",
                "share/fish/vendor_completions.d/vx.fish", "share/doc/vx/README.md", "share/doc/vx/LICENSE"]
    for f in expected:
        assert (stage / f).exists(), f


def test_installed_binary_is_stripped_and_runs(stage):
    sections = subprocess.run(["readelf", "-S", "-W", str(stage / "bin/vx")], capture_output=True, text=True,
                              check=True).stdout
    assert ".debug_info" not in sections and ".symtab" not in sections
    assert os.path.getsize(stage / "bin/vx") < os.path.getsize(VX) or ".debug_info" not in subprocess.run(
        ["readelf", "-S", "-W", VX], capture_output=True, text=True).stdout
    r = subprocess.run([str(stage / "bin/vx"), "--version"], capture_output=True, text=True)
    assert r.returncode == 0 and r.stdout.startswith("vx version ")


def test_completion_scripts_are_what_vx_prints(stage):
    for shell, f in [("bash", "share/bash-completion/completions/vx"), ("zsh", "share/zsh/site-functions/_vx"),
                     ("fish", "share/fish/vendor_completions.d/vx.fish")]:
        printed = subprocess.run([VX, "completion", shell], capture_output=True, text=True, check=True).stdout
        assert (stage / f).read_text() == printed, shell


@pytest.mark.skipif(shutil.which("mandoc") is None, reason="mandoc is not installed")
def test_manual_pages_are_lint_clean(stage):
    pages = sorted((stage / "share/man/man1").glob("*.1.gz"))
    assert len(pages) >= 7
    for p in pages:
        r = subprocess.run(["mandoc", "-T", "lint", "-W", "all", str(p)], capture_output=True, text=True)
        assert r.returncode == 0 and r.stdout == "" and r.stderr == "", f"{p.name}:\n{r.stdout}{r.stderr}"
    text = subprocess.run(["mandoc", "-T", "utf8", str(stage / "share/man/man1/vx-worker.1.gz")], capture_output=True,
                          text=True, check=True).stdout
    text = "".join(c for i, c in enumerate(text) if c != "\b" and (i + 1 >= len(text) or text[i + 1] != "\b"))
    assert "--k8s-runtime value" in text and "KUBERNETES_RUNTIME" in text and "EXIT STATUS" in text


def test_make_install_passes_prefix_and_destdir():
    r = subprocess.run(["make", "-n", "-C", REPO, "install", "PREFIX=/opt/vx", "DESTDIR=/tmp/stage", "BUILD=" + BUILD],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert f'DESTDIR="/tmp/stage" cmake --install {BUILD} --prefix "/opt/vx"' in r.stdout
    r = subprocess.run(["make", "-n", "-C", REPO, "install", "BUILD=" + BUILD], capture_output=True, text=True)
    assert '--prefix "/usr/local"' in r.stdout
