"""The Postgres stream relay against a real PostgreSQL (plain, sslmode=require
and verify-full), through an in-memory stream (vx_pg_relay_itest)."""

import os
import subprocess

import pytest


def test_relay_against_postgres(pg):
    exe = os.environ.get("VX_PG_RELAY_ITEST")
    if not exe:
        pytest.skip("VX_PG_RELAY_ITEST is not set: run through ctest")
    env = dict(os.environ,
               VX_TEST_PG_PLAIN=pg.conninfo(),
               VX_TEST_PG_REQUIRE=pg.conninfo(user="tlsonly", sslmode="require"),
               VX_TEST_PG_VERIFY_FULL=pg.conninfo(user="tlsonly", sslmode="verify-full"))
    r = subprocess.run([exe], env=env, capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout[-4000:] + r.stderr[-4000:]
    assert "PASSED" in r.stdout
