"""Fixtures for `vx pg proxy` end to end: the local stand-in service (its
relay's real TLS Postgres front, client certificates of the organization's
CA), a real worker offering the database "shop", and a user whose login is in
the kernel key ring. No sign-in through the browser: the token is put in the
key ring and in the cloud API's accepted tokens."""
import os
import shutil
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "standin", "service"))
import standin_service  # noqa: E402
from procs import keyctl_usable  # noqa: E402
from proxy_env import DB, make_user, start_worker  # noqa: E402,F401


@pytest.fixture(scope="session")
def vx_bin():
    path = os.environ.get("VX_BIN")
    if not path or not os.path.exists(path):
        pytest.skip("VX_BIN not set: run through ctest")
    return path


@pytest.fixture(scope="session")
def svc(tmp_path_factory):
    missing = standin_service.missing_pieces()
    missing += [p for p in ("psql", "pgbench") if shutil.which(p) is None]
    if not keyctl_usable("vx-pgproxy-probe"):
        missing.append("a usable kernel key ring (keyctl @u)")
    if missing:
        pytest.skip("the proxy tests need: " + ", ".join(missing))
    with standin_service.StandinService(str(tmp_path_factory.mktemp("standin"))) as s:
        yield s


@pytest.fixture(scope="session")
def worker(vx_bin, svc, tmp_path_factory):
    p = start_worker(vx_bin, svc, str(tmp_path_factory.mktemp("worker")))
    yield p
    p.terminate()
    p.wait(timeout=30)


@pytest.fixture(scope="session")
def user(vx_bin, svc, worker):
    u = make_user(vx_bin, svc)
    try:
        yield u
    finally:
        u.cleanup()


@pytest.fixture()
def proxy(user):
    p = user.proxy()
    yield p
    p.stop()
