"""moto's server (AWS stand-in) on a free loopback port, for the tests that
play AWS with it. Import by path as procs:
    with moto_server() as url: ...   # url of the server; skips without moto
    from moto_server import moto_url  # in a conftest: the session's server as a fixture"""

import contextlib
import subprocess
import sys
import time
import urllib.error
import urllib.request

import pytest

from procs import free_port


def wait_http(url, timeout=30):
    """Waits until url answers, with any status."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            urllib.request.urlopen(url, timeout=2)
            return
        except urllib.error.HTTPError:
            return
        except Exception:
            time.sleep(0.1)
    raise RuntimeError(f"{url} did not come up")


@contextlib.contextmanager
def moto_server():
    try:
        import moto  # noqa: F401
    except ImportError:
        pytest.skip("moto is not installed (pip install -r tests/aws/requirements.txt)")
    port = free_port()
    proc = subprocess.Popen([sys.executable, "-m", "moto.server", "-H", "127.0.0.1", "-p", str(port)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    url = f"http://127.0.0.1:{port}"
    try:
        wait_http(url + "/moto-api/")
        yield url
    finally:
        proc.terminate()
        proc.wait(timeout=10)


@pytest.fixture(scope="session")
def moto_url():
    """The session's moto server."""
    with moto_server() as url:
        yield url
