"""A throw-away PostgreSQL server for the worker tests: a temporary data
directory, scram-sha-256 passwords, TLS with a self-signed certificate, and
loopback only. PostgreSQL refuses to run as root, so under root the server
runs as the `postgres` system user."""

import glob
import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import time

PASSWORD = "relay-test-pw"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pg_bindir():
    for d in sorted(glob.glob("/usr/lib/postgresql/*/bin"), reverse=True):
        if os.path.exists(os.path.join(d, "initdb")):
            return d
    return None


class PgServer:
    def __init__(self):
        self.bindir = pg_bindir()
        self.port = free_port()
        self.dir = tempfile.mkdtemp(prefix="vx-worker-pg-")
        self.data = os.path.join(self.dir, "data")
        self.as_user = None
        if os.geteuid() == 0:
            self.as_user = "postgres"
            pw = pwd.getpwnam("postgres")
            os.chown(self.dir, pw.pw_uid, pw.pw_gid)
        os.chmod(self.dir, 0o700)

    def _run(self, args, **kw):
        if self.as_user:
            args = ["runuser", "-u", self.as_user, "--"] + args
        return subprocess.run(args, check=True, capture_output=True, text=True, **kw)

    def _write(self, path, text, mode=0o600):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        if self.as_user:
            pw = pwd.getpwnam(self.as_user)
            os.chown(path, pw.pw_uid, pw.pw_gid)

    def start(self):
        pwfile = os.path.join(self.dir, "pw")
        self._write(pwfile, PASSWORD + "\n")
        self._run([os.path.join(self.bindir, "initdb"), "-D", self.data, "-U", "postgres", "--auth=scram-sha-256",
                   "--pwfile", pwfile, "-E", "UTF8", "--no-sync", "--locale=C"])
        cert = os.path.join(self.data, "server.crt")
        key = os.path.join(self.data, "server.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        shutil.copy(cert, os.path.join(self.dir, "ca.crt"))
        os.chmod(os.path.join(self.dir, "ca.crt"), 0o644)
        for p in (cert, key):
            os.chmod(p, 0o600)
            if self.as_user:
                pw = pwd.getpwnam(self.as_user)
                os.chown(p, pw.pw_uid, pw.pw_gid)
        with open(os.path.join(self.data, "postgresql.conf"), "a") as f:
            f.write(f"""
listen_addresses = '127.0.0.1'
port = {self.port}
unix_socket_directories = '{self.dir}'
max_connections = 300
ssl = on
ssl_cert_file = 'server.crt'
ssl_key_file = 'server.key'
fsync = off
synchronous_commit = off
full_page_writes = off
# Notice closed client sockets during long queries (tests of shutdown).
client_connection_check_interval = 200
""")
        self._write(os.path.join(self.data, "pg_hba.conf"), """
local all all scram-sha-256
hostnossl all tlsonly 127.0.0.1/32 reject
hostssl all all 127.0.0.1/32 scram-sha-256
host all all 127.0.0.1/32 scram-sha-256
""")
        self._run([os.path.join(self.bindir, "pg_ctl"), "-D", self.data, "-l", os.path.join(self.dir, "log"), "-w",
                   "-t", "60", "start"])
        self.psql("postgres", f"CREATE ROLE tlsonly LOGIN PASSWORD '{PASSWORD}' SUPERUSER")

    def stop(self):
        try:
            self._run([os.path.join(self.bindir, "pg_ctl"), "-D", self.data, "-m", "immediate", "-w", "stop"])
        except subprocess.CalledProcessError:
            pass

    def start_again(self):
        self._run([os.path.join(self.bindir, "pg_ctl"), "-D", self.data, "-l", os.path.join(self.dir, "log"), "-w",
                   "-t", "60", "start"])

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def conninfo(self, user="postgres", sslmode="disable", dbname="postgres", **extra):
        parts = [f"host=127.0.0.1 port={self.port} user={user} password={PASSWORD} dbname={dbname} sslmode={sslmode}"]
        if sslmode == "verify-full":
            parts.append(f"sslrootcert={self.dir}/ca.crt host=localhost hostaddr=127.0.0.1")
        parts += [f"{k}={v}" for k, v in extra.items()]
        return " ".join(parts)

    def psql(self, db, sql, user="postgres"):
        env = dict(os.environ, PGPASSWORD=PASSWORD)
        return subprocess.run(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                               str(self.port), "-U", user, "-d", db, "-c", sql],
                              check=True, capture_output=True, text=True, env=env).stdout.strip()
