"""A throw-away PostgreSQL server with TLS whose clients must present a
certificate issued by the test CA (pg_hba clientcert=verify-ca). PostgreSQL
refuses to run as root, so as root it runs as the `postgres` system user."""
import glob
import os
import pwd
import shutil
import socket
import subprocess
import tempfile


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pg_bin_dir():
    dirs = sorted(glob.glob("/usr/lib/postgresql/*/bin"), key=lambda d: int(d.split("/")[-2]))
    return dirs[-1] if dirs and os.path.exists(os.path.join(dirs[-1], "initdb")) else None


class PostgresServer:
    def __init__(self, ca, databases):
        self.bin = pg_bin_dir()
        self.ca = ca
        self.databases = databases
        self.as_root = os.geteuid() == 0
        self.dir = tempfile.mkdtemp(prefix="vx-pg-")
        self.data = os.path.join(self.dir, "data")
        self.port = _free_port()
        self.started = False

    def _run(self, *cmd, check=True):
        if self.as_root:
            cmd = ("runuser", "-u", "postgres", "--") + cmd
        return subprocess.run(cmd, check=check, capture_output=True, text=True, timeout=120)

    def start(self):
        if self.as_root:
            pw = pwd.getpwnam("postgres")
            os.chown(self.dir, pw.pw_uid, pw.pw_gid)
        self._run(os.path.join(self.bin, "initdb"), "-D", self.data, "-A", "trust", "-U", "postgres", "--no-sync")
        cert, key = self.ca.server_cert("pgserver", ["127.0.0.1", "localhost"])
        for src, name in ((cert, "server.crt"), (key, "server.key"), (self.ca.cert_path, "ca.crt")):
            dst = os.path.join(self.data, name)
            shutil.copy(src, dst)
            os.chmod(dst, 0o600)
            if self.as_root:
                pw = pwd.getpwnam("postgres")
                os.chown(dst, pw.pw_uid, pw.pw_gid)
        with open(os.path.join(self.data, "postgresql.conf"), "a") as f:
            f.write("listen_addresses = '127.0.0.1'\nport = %d\nunix_socket_directories = '%s'\n"
                    "ssl = on\nssl_cert_file = 'server.crt'\nssl_key_file = 'server.key'\n"
                    "ssl_ca_file = 'ca.crt'\nfsync = off\n" % (self.port, self.dir))
        with open(os.path.join(self.data, "pg_hba.conf"), "w") as f:
            f.write("local all all trust\nhostssl all all 127.0.0.1/32 trust clientcert=verify-ca\n")
        self._run(os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-l", os.path.join(self.dir, "log"),
                  "-w", "-t", "60", "start")
        self.started = True
        me = pwd.getpwuid(os.geteuid()).pw_name
        psql = [os.path.join(self.bin, "psql"), "-h", self.dir, "-p", str(self.port), "-U", "postgres",
                "-d", "postgres", "-v", "ON_ERROR_STOP=1", "-qc"]
        if me != "postgres":
            self._run(*psql, 'CREATE ROLE "%s" LOGIN' % me)
        for db in self.databases:
            self._run(*psql, 'CREATE DATABASE "%s" OWNER "%s"' % (db, me))
        return self

    def stop(self):
        if self.started:
            self._run(os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-m", "immediate", "stop", check=False)
        shutil.rmtree(self.dir, ignore_errors=True)
