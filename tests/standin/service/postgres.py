"""A throw-away PostgreSQL server on loopback: a temporary data directory, a
password generated at start (scram-sha-256), optional TLS with a
self-signed certificate. PostgreSQL refuses to run as root, so under root
the server runs as an unprivileged system user ("postgres", else "nobody")."""

import glob
import os
import pwd
import secrets
import shutil
import socket
import subprocess
import tempfile


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pg_bindir():
    for d in sorted(glob.glob("/usr/lib/postgresql/*/bin"), reverse=True):
        if os.path.exists(os.path.join(d, "initdb")):
            return d
    return None


def unprivileged_user():
    for name in ("postgres", "nobody"):
        try:
            pwd.getpwnam(name)
            return name
        except KeyError:
            pass
    return None


class Postgres:
    def __init__(self, directory=None, tls=False):
        self.bindir = pg_bindir()
        if self.bindir is None:
            raise RuntimeError("PostgreSQL server binaries are not installed (/usr/lib/postgresql/*/bin)")
        self.port = free_port()
        self.password = secrets.token_urlsafe(18)
        self.tls = tls
        self.dir = directory or tempfile.mkdtemp(prefix="vx-pg-")
        os.makedirs(self.dir, exist_ok=True)
        self.data = os.path.join(self.dir, "data")
        self.as_user = unprivileged_user() if os.geteuid() == 0 else None
        if os.geteuid() == 0 and self.as_user is None:
            raise RuntimeError("running as root without an unprivileged user to run PostgreSQL as")
        self._own(self.dir)
        os.chmod(self.dir, 0o700)
        self.started = False

    def _own(self, path):
        if self.as_user:
            pw = pwd.getpwnam(self.as_user)
            os.chown(path, pw.pw_uid, pw.pw_gid)

    def _run(self, args, **kw):
        if self.as_user:
            args = ["runuser", "-u", self.as_user, "--"] + args
        r = subprocess.run(args, capture_output=True, text=True, cwd=self.dir, **kw)
        if r.returncode != 0:
            raise RuntimeError("%s failed: %s" % (os.path.basename(args[args.index("--") + 1] if "--" in args else args[0]),
                                                  r.stderr.strip()))
        return r

    def _write(self, path, text, mode=0o600):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        self._own(path)

    def start(self):
        pwfile = os.path.join(self.dir, "pw")
        self._write(pwfile, self.password + "\n")
        try:
            self._run([os.path.join(self.bindir, "initdb"), "-D", self.data, "-U", "postgres",
                       "--auth=scram-sha-256", "--pwfile", pwfile, "-E", "UTF8", "--no-sync", "--locale=C"])
        finally:
            os.remove(pwfile)
        conf = f"""
listen_addresses = '127.0.0.1'
port = {self.port}
unix_socket_directories = '{self.dir}'
fsync = off
synchronous_commit = off
full_page_writes = off
"""
        if self.tls:
            cert, key = os.path.join(self.data, "server.crt"), os.path.join(self.data, "server.key")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                            "-nodes", "-days", "2", "-subj", "/CN=localhost", "-addext",
                            "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key, "-out", cert],
                           check=True, capture_output=True)
            for p in (cert, key):
                os.chmod(p, 0o600)
                self._own(p)
            conf += "ssl = on\nssl_cert_file = 'server.crt'\nssl_key_file = 'server.key'\n"
        with open(os.path.join(self.data, "postgresql.conf"), "a") as f:
            f.write(conf)
        self._write(os.path.join(self.data, "pg_hba.conf"),
                    "local all all scram-sha-256\nhost all all 127.0.0.1/32 scram-sha-256\n")
        self._run([os.path.join(self.bindir, "pg_ctl"), "-D", self.data, "-l", os.path.join(self.dir, "log"), "-w",
                   "-t", "60", "start"])
        self.started = True
        return self

    def stop(self):
        if self.started:
            try:
                self._run([os.path.join(self.bindir, "pg_ctl"), "-D", self.data, "-m", "fast", "-w", "stop"])
            except RuntimeError:
                pass
            self.started = False

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def conninfo(self, dbname="postgres", user="postgres", sslmode="disable"):
        return (f"host=127.0.0.1 port={self.port} user={user} password={self.password} dbname={dbname} "
                f"sslmode={sslmode}")

    def psql(self, db, sql):
        env = dict(os.environ, PGPASSWORD=self.password)
        return subprocess.run(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                               str(self.port), "-U", "postgres", "-d", db, "-c", sql],
                              check=True, capture_output=True, text=True, env=env).stdout.strip()
