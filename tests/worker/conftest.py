"""Fixtures shared by the worker tests."""

import pytest

from harness import Relay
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
