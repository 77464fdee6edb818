"""`vx cert issue` (development build only)."""
import os
import stat

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import serialization


def test_issue_prints_and_saves_on_request(workstation, tmp_path):
    ws = workstation
    if not ws.vx.endswith("-dev"):
        pytest.skip("cert issue exists only in the development build")
    out_dir = tmp_path / "out"
    out_dir.mkdir()
    r = ws.run("cert", "issue", env={"PWD": str(out_dir)})
    for field in ("Certificate:", "Version: 3", "Serial Number:", "Signature Algorithm: ecdsa-with-SHA256",
                  "Issuer: CN=Velmora Cloud Test CA", "Validity", "Not Before:", "Subject: CN=user-",
                  "Public Key Algorithm: id-ecPublicKey", "X509v3 Extended Key Usage:"):
        assert field in r.stdout, field
    assert r.stdout.endswith("\n")
    assert list(out_dir.iterdir()) == []

    cert_path, key_path = out_dir / "c.pem", out_dir / "k.pem"
    ws.run("cert", "issue", "--save-cert", str(cert_path), "--save-key", str(key_path))
    cert = x509.load_pem_x509_certificate(cert_path.read_bytes())
    key = serialization.load_pem_private_key(key_path.read_bytes(), None)
    assert key_path.read_text().startswith("-----BEGIN EC PRIVATE KEY-----")
    assert cert.public_key().public_numbers() == key.public_key().public_numbers()
    assert stat.S_IMODE(os.stat(key_path).st_mode) == 0o600
    assert stat.S_IMODE(os.stat(cert_path).st_mode) == 0o666 & ~_umask()


def _umask():
    m = os.umask(0)
    os.umask(m)
    return m


def test_issue_fails_when_standard_output_cannot_be_written(workstation, tmp_path):
    ws = workstation
    if not ws.vx.endswith("-dev"):
        pytest.skip("cert issue exists only in the development build")
    import subprocess
    key_path = tmp_path / "k.pem"
    with open("/dev/full", "w") as full:
        r = subprocess.run([ws.vx, "cert", "issue", "--save-key", str(key_path)], env=ws.env, stdout=full,
                           stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True, timeout=60)
    assert r.returncode == 1, r.stderr
    assert r.stderr.strip().splitlines()[-1] == "[✘] writing to standard output: No space left on device"
    assert key_path.read_text().startswith("-----BEGIN EC PRIVATE KEY-----")  # the saves still happen


def test_saved_files_go_through_links_and_errors_name_the_given_path(workstation, tmp_path):
    ws = workstation
    if not ws.vx.endswith("-dev"):
        pytest.skip("cert issue exists only in the development build")
    secrets = tmp_path / "secrets"
    secrets.mkdir()
    (secrets / "c.pem").write_text("old")
    cert_link, key_link = tmp_path / "c.pem", tmp_path / "k.pem"
    cert_link.symlink_to(secrets / "c.pem")
    key_link.symlink_to("secrets/k.pem")  # dangling until written
    ws.run("cert", "issue", "--save-cert", str(cert_link), "--save-key", str(key_link))
    assert cert_link.is_symlink() and key_link.is_symlink()
    x509.load_pem_x509_certificate((secrets / "c.pem").read_bytes())
    assert (secrets / "k.pem").read_text().startswith("-----BEGIN EC PRIVATE KEY-----")
    assert stat.S_IMODE(os.stat(secrets / "k.pem").st_mode) == 0o600

    missing = tmp_path / "no-such-dir" / "k.pem"
    r = ws.run("cert", "issue", "--save-key", str(missing), check=False)
    assert r.returncode == 1
    assert "open %s: no such file or directory" % missing in r.stderr
    assert ".tmp" not in r.stderr
