"""Fixtures shared by the worker tests."""

import pytest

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
