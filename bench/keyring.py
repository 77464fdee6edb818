"""Figures for the sign-in state: the start-up time of `vx --version` (the
D-Bus libraries are loaded only when a D-Bus back-end is opened, so they must
not appear here), and the time of one token save and one read through the
token store on the kernel key ring and on the file back-end (whose cost is
the PBKDF2 key derivation of its passphrase)."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "standin", "service"))
from procs import on_terminal  # noqa: E402

BUILD = os.environ.get("VX_BUILD_DIR", "build")
VX = os.environ.get("VX_BIN", os.path.join(BUILD, "bin", "vx"))
PROBE = os.path.join(BUILD, "bin", "vx_keyring_probe")
TOKEN = '{"access_token":"a","token_type":"Bearer","refresh_token":"r","expiry":"2031-01-01T00:00:00Z"}'


def median_ms(fn, n):
    times = []
    for _ in range(n):
        t = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t) * 1000)
    return statistics.median(times)


def with_terminal(env, args, passphrase):
    rc, _, err = on_terminal([PROBE, *args], env, [(b"Enter passphrase", passphrase + b"\r")])
    if rc != 0:
        raise RuntimeError("probe failed: " + err.decode(errors="replace"))


def main():
    if os.path.exists(VX):
        libs = subprocess.run(["ldd", VX], capture_output=True, text=True).stdout
        glib = any(n in libs for n in ("libsecret", "libglib", "libgio"))
        ms = median_ms(lambda: subprocess.run([VX, "--version"], stdout=subprocess.DEVNULL), 200)
        print(f"vx --version start-up: median {ms:.2f} ms (GLib linked: {'yes' if glib else 'no'})")
    if not os.path.exists(PROBE):
        print("vx_keyring_probe not built: token-store figures skipped")
        return
    home = tempfile.mkdtemp(prefix="vx-bench-keyring-")
    name = "vx-bench-" + uuid.uuid4().hex[:8]
    env = {k: v for k, v in os.environ.items() if not k.startswith(("VELMORA_", "DBUS_"))}
    env.update(HOME=home, VELMORA_CLOUD_KEYRING_NAME=name)
    try:
        keyctl = dict(env, VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS="keyctl")
        if subprocess.run([PROBE, "save"], input=TOKEN, text=True, env=keyctl, capture_output=True).returncode == 0:
            save = median_ms(lambda: subprocess.run([PROBE, "save"], input=TOKEN, text=True, env=keyctl,
                                                    capture_output=True, check=True), 50)
            read = median_ms(lambda: subprocess.run([PROBE, "token"], env=keyctl, capture_output=True, check=True), 50)
            print(f"keyctl: save {save:.2f} ms, read {read:.2f} ms (median of 50 runs of the probe)")
            subprocess.run([PROBE, "clear"], env=keyctl, capture_output=True)
        else:
            print("keyctl: not usable here")

        file_env = dict(env, VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS="file")
        token_file = os.path.join(home, "token.json")
        with open(token_file, "w") as f:
            f.write(TOKEN)
        save = median_ms(lambda: with_terminal(file_env, ["--in", token_file, "save"], b"bench pass"), 10)
        read = median_ms(lambda: with_terminal(file_env, ["--out", os.path.join(home, "out"), "token"], b"bench pass"), 10)
        print(f"file (PBKDF2 600,000 iterations): save {save:.1f} ms, read {read:.1f} ms (median of 10, incl. prompt)")
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
