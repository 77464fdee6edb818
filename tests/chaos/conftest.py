"""Fixtures of the chaos tests: one PostgreSQL for the suite (scenarios that
stop it start it again), and a seeded random source per test whose seed is
printed, so a failing order of events can be replayed (CHAOS_SEED)."""

import os
import random

import pytest

import scenarios


def pytest_collection_modifyitems(config, items):
    need = scenarios.missing()
    if need:
        skip = pytest.mark.skip(reason="needs " + ", ".join(need))
        for item in items:
            item.add_marker(skip)


@pytest.fixture(scope="session")
def pg():
    srv = scenarios.PgServer()
    srv.start()
    yield srv
    srv.cleanup()


@pytest.fixture
def rng():
    seed = int(os.environ.get("CHAOS_SEED") or random.SystemRandom().randrange(1 << 32))
    print(f"CHAOS_SEED={seed}")
    return random.Random(seed)
