"""A throw-away PostgreSQL server on loopback: a temporary data directory, a
password generated at start (scram-sha-256), optional TLS with a
self-signed certificate or with a certificate of a given test CA (whose
certificate then also verifies client certificates). PostgreSQL refuses to
run as root, so under root the server runs as an unprivileged system user
("postgres", else "nobody").

Harnesses with other needs pass them in: `hba` replaces the TCP lines of
pg_hba.conf (e.g. "hostssl all all 127.0.0.1/32 trust clientcert=verify-ca"),
`auth` is the method of the local socket, `extra_conf` is appended to
postgresql.conf. psql() talks over the local socket, so it works whatever
the TCP lines demand."""

import glob
import os
import pwd
import secrets
import shutil
import subprocess
import tempfile

from procs import free_port  # noqa: F401 (also for importers of this module)

DEFAULT_HBA = ["host all all 127.0.0.1/32 scram-sha-256"]


def pg_bindir():
    def version(d):
        v = d.split("/")[-2]
        return int(v) if v.isdigit() else -1
    for d in sorted(glob.glob("/usr/lib/postgresql/*/bin"), key=version, reverse=True):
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
    def __init__(self, directory=None, tls=False, ca=None, hba=None, auth="scram-sha-256", extra_conf="",
                 stop_mode="fast", prefix="vx-pg-"):
        """tls: serve TLS with a self-signed certificate (copied to ca_file for
        clients that verify it). ca: an object with cert_path and
        server_cert(name, sans) -> (cert, key); implies TLS and ssl_ca_file."""
        self.bindir = pg_bindir()
        if self.bindir is None:
            raise RuntimeError("PostgreSQL server binaries are not installed (/usr/lib/postgresql/*/bin)")
        self.port = free_port()
        self.password = secrets.token_urlsafe(18)
        self.ca = ca
        self.tls = tls or ca is not None
        self.hba = list(hba or DEFAULT_HBA)
        self.auth = auth
        self.extra_conf = extra_conf
        self.stop_mode = stop_mode
        self.dir = directory or tempfile.mkdtemp(prefix=prefix)
        os.makedirs(self.dir, exist_ok=True)
        self.data = os.path.join(self.dir, "data")
        self.ca_file = None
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
        r = subprocess.run(args, capture_output=True, text=True, cwd=self.dir, timeout=120, **kw)
        if r.returncode != 0:
            raise RuntimeError("%s failed: %s" % (os.path.basename(args[args.index("--") + 1] if "--" in args else args[0]),
                                                  r.stderr.strip()))
        return r

    def _write(self, path, text, mode=0o600):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        self._own(path)

    def _install_tls(self):
        cert, key = os.path.join(self.data, "server.crt"), os.path.join(self.data, "server.key")
        conf = "ssl = on\nssl_cert_file = 'server.crt'\nssl_key_file = 'server.key'\n"
        if self.ca is not None:
            src_cert, src_key = self.ca.server_cert("pgserver", ["127.0.0.1", "localhost"])
            shutil.copy(src_cert, cert)
            shutil.copy(src_key, key)
            shutil.copy(self.ca.cert_path, os.path.join(self.data, "ca.crt"))
            os.chmod(os.path.join(self.data, "ca.crt"), 0o600)
            self._own(os.path.join(self.data, "ca.crt"))
            self.ca_file = self.ca.cert_path
            conf += "ssl_ca_file = 'ca.crt'\n"
        else:
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                            "-nodes", "-days", "2", "-subj", "/CN=localhost", "-addext",
                            "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key, "-out", cert],
                           check=True, capture_output=True)
            self.ca_file = os.path.join(self.dir, "ca.crt")
            shutil.copy(cert, self.ca_file)
            os.chmod(self.ca_file, 0o644)
        for p in (cert, key):
            os.chmod(p, 0o600)
            self._own(p)
        return conf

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
            conf += self._install_tls()
        conf += self.extra_conf
        with open(os.path.join(self.data, "postgresql.conf"), "a") as f:
            f.write(conf)
        self._write(os.path.join(self.data, "pg_hba.conf"),
                    "\n".join([f"local all all {self.auth}"] + self.hba) + "\n")
        self.start_again()
        return self

    def start_again(self):
        """Starts the server of an earlier start() after stop()."""
        self._run([os.path.join(self.bindir, "pg_ctl"), "-D", self.data, "-l", os.path.join(self.dir, "log"), "-w",
                   "-t", "60", "start"])
        self.started = True

    def stop(self):
        if self.started:
            try:
                self._run([os.path.join(self.bindir, "pg_ctl"), "-D", self.data, "-m", self.stop_mode, "-w", "stop"])
            except RuntimeError:
                pass
            self.started = False

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def conninfo(self, dbname="postgres", user="postgres", sslmode="disable", **extra):
        parts = [f"host=127.0.0.1 port={self.port} user={user} password={self.password} dbname={dbname} "
                 f"sslmode={sslmode}"]
        if sslmode == "verify-full" and self.ca_file:
            parts.append(f"sslrootcert={self.ca_file} host=localhost hostaddr=127.0.0.1")
        parts += [f"{k}={v}" for k, v in extra.items()]
        return " ".join(parts)

    def psql(self, db, sql, user="postgres"):
        psql = os.path.join(self.bindir, "psql")
        env = dict(os.environ, PGPASSWORD=self.password)
        return subprocess.run([psql if os.path.exists(psql) else "psql", "-X", "-q", "-A", "-t", "-v",
                               "ON_ERROR_STOP=1", "-h", self.dir, "-p", str(self.port), "-U", user, "-d", db,
                               "-c", sql],
                              check=True, capture_output=True, text=True, env=env, timeout=120).stdout.strip()
