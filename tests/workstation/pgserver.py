"""The workstation tests' PostgreSQL: the shared throw-away server with TLS
from the test CA, accepting only clients with a certificate of that CA
(pg_hba clientcert=verify-ca), and the given databases owned by the user
running the tests."""
import os
import pwd
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standin", "service"))
from postgres import Postgres, pg_bindir, unprivileged_user  # noqa: E402,F401


class PostgresServer(Postgres):
    def __init__(self, ca, databases):
        super().__init__(ca=ca, auth="trust", hba=["hostssl all all 127.0.0.1/32 trust clientcert=verify-ca"],
                         stop_mode="immediate")
        self.databases = databases

    def start(self):
        super().start()
        me = pwd.getpwuid(os.geteuid()).pw_name
        if me != "postgres":
            self.psql("postgres", 'CREATE ROLE "%s" LOGIN' % me)
        for db in self.databases:
            self.psql("postgres", 'CREATE DATABASE "%s" OWNER "%s"' % (db, me))
        return self
