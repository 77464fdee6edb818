"""`vx pg proxy` end to end: clients without TLS or certificates of their own
reach the database through the proxy, the relay's TLS front and the worker."""
import os
import re
import signal
import subprocess
import threading
import time

import pytest

from conftest import (DB, GSSENC_REQUEST, SSL_REQUEST, connect, packet, query, read_message, recv_exactly,
                      startup, until_ready)
from procs import until


def psql(proxy, sql, *args, dsn=None, timeout=60):
    return subprocess.run(["psql", "-X", "-At", dsn or proxy.dsn(), "-c", sql, *args], capture_output=True,
                          text=True, timeout=timeout, stdin=subprocess.DEVNULL)


def test_start_line_then_psql_with_host_and_port_only(proxy):
    # The start line names what to connect to, and that works as printed.
    conn = re.search(r'psql "(.*)"$', proxy.start_line).group(1)
    r = subprocess.run(["psql", "-X", "-At", conn, "-c", "select name from products order by name"],
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0 and r.stdout.split() == ["kettle", "mug", "teapot"], r.stderr
    # No dbname at all: libpq asks for the user's name, the proxy's database answers.
    r = subprocess.run(["psql", "-X", "-At", "-h", "127.0.0.1", "-p", str(proxy.port), "-c",
                        "select current_database()"], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0 and r.stdout.strip() == DB, r.stderr
    # Another database is refused by name rather than answered by this one.
    r = psql(proxy, "select 1", dsn=proxy.dsn(dbname="postgres"))
    assert r.returncode != 0 and 'database "postgres" is not served here' in r.stderr, r.stderr
    assert re.search(r"\[DEBUG\] session \d+: ended after", proxy.text())
