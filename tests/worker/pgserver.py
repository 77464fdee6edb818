"""The worker tests' PostgreSQL: the shared throw-away server with TLS
(self-signed), room for many relayed sessions, and a `tlsonly` superuser
that pg_hba refuses over plain TCP."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standin", "service"))
from postgres import Postgres, free_port, pg_bindir  # noqa: E402,F401

HBA = ["hostnossl all tlsonly 127.0.0.1/32 reject",
       "hostssl all all 127.0.0.1/32 scram-sha-256",
       "host all all 127.0.0.1/32 scram-sha-256"]
CONF = """max_connections = 300
# Notice closed client sockets during long queries (tests of shutdown).
client_connection_check_interval = 200
"""


class PgServer(Postgres):
    def __init__(self):
        super().__init__(tls=True, hba=HBA, extra_conf=CONF, stop_mode="immediate", prefix="vx-worker-pg-")

    def start(self):
        super().start()
        self.psql("postgres", f"CREATE ROLE tlsonly LOGIN PASSWORD '{self.password}' SUPERUSER")
        return self
