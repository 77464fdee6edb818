"""deploy/systemd/vx-worker.service: systemd-analyze verify finds nothing
wrong (unknown keys are only warnings there, so any output fails), and the
hardening it promises is in place."""

import os
import re
import shutil
import subprocess

import pytest

REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
UNIT = os.path.join(REPO, "deploy", "systemd", "vx-worker.service")
VX = os.environ.get("VX_BIN", "")

pytestmark = pytest.mark.skipif(shutil.which("systemd-analyze") is None, reason="systemd-analyze is not installed")


@pytest.fixture
def unit(tmp_path):
    """The unit with ExecStart pointing at the built vx (verify wants an executable)."""
    with open(UNIT) as f:
        text = f.read()
    assert "ExecStart=/usr/bin/vx worker up\n" in text
    p = tmp_path / "vx-worker.service"
    p.write_text(text.replace("ExecStart=/usr/bin/vx", "ExecStart=" + VX))
    return p


def test_verify_is_clean(unit):
    r = subprocess.run(["systemd-analyze", "verify", "--man=no", str(unit)], capture_output=True, text=True,
                       timeout=60)
    assert r.returncode == 0 and r.stdout.strip() == "" and r.stderr.strip() == "", r.stdout + r.stderr


def test_verify_catches_a_misspelt_key(unit, tmp_path):
    bad = tmp_path / "bad" / "vx-worker.service"
    bad.parent.mkdir()
    bad.write_text(unit.read_text().replace("ProtectSystem=", "ProtectSystm="))
    r = subprocess.run(["systemd-analyze", "verify", "--man=no", str(bad)], capture_output=True, text=True, timeout=60)
    assert "Unknown key" in r.stderr


def test_hardening_and_secrets():
    with open(UNIT) as f:
        text = f.read()
    settings = dict(re.findall(r"^(\w+)=(.*)$", text, re.M))
    for key, value in {"Restart": "always", "DynamicUser": "yes", "NoNewPrivileges": "yes",
                       "ProtectSystem": "strict", "ProtectHome": "yes", "PrivateTmp": "yes",
                       "RestrictAddressFamilies": "AF_INET AF_INET6 AF_UNIX",
                       "EnvironmentFile": "/etc/vx/worker.env",
                       # A descriptor per session: systemd's own soft limit is 1024.
                       "LimitNOFILE": "65536"}.items():
        assert settings.get(key) == value, key
    # The token comes from the environment file only.
    assert "WORKER_TOKEN=" not in re.sub(r"^#.*$", "", text, flags=re.M)
    assert "--worker-token" not in text and "--postgres" not in text


def test_exposure_is_low(unit):
    r = subprocess.run(["systemd-analyze", "security", "--offline=yes", str(unit)], capture_output=True, text=True,
                       timeout=60)
    m = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", r.stdout + r.stderr)
    if not m:
        pytest.skip("this systemd-analyze cannot score units offline")
    print(m.group(0))
    assert float(m.group(1)) <= 2.0
