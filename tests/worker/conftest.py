"""Fixtures shared by the worker tests."""

import signal

import pytest

from harness import Relay, Worker
from pgserver import PgServer, pg_bindir


@pytest.fixture(scope="module")
def pg():
    """The worker tests' PostgreSQL, one per test module."""
    if pg_bindir() is None:
        pytest.skip("PostgreSQL server binaries are not installed")
    srv = PgServer()
    srv.start()
    yield srv
    srv.cleanup()


@pytest.fixture
def relay():
    """The Go test relay (WorkerService and libp2p peer), one per test."""
    r = Relay()
    yield r
    r.close()


@pytest.fixture
def workers(request):
    """Starts workers for one test: workers(args, env=None). Those still
    running at its end get the signal the module names in LEFTOVER_SIGNAL
    (SIGTERM, and a check that they stop on it, unless the module says
    otherwise)."""
    sig = getattr(request.module, "LEFTOVER_SIGNAL", signal.SIGTERM)
    started = []

    def start(args, env=None):
        w = Worker(args, env)
        started.append(w)
        return w

    yield start
    for w in started:
        if w.proc.poll() is None:
            w.stop(sig)
