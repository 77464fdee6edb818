"""Peers for the worker's way out of a locked-down network: tinyproxy (a real
forward proxy from Debian) on loopback, a TLS front for it (socat) to play an
https:// proxy, and a test CA with a server certificate for a wss relay."""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

TINYPROXY = shutil.which("tinyproxy")
SOCAT = shutil.which("socat")
OPENSSL = shutil.which("openssl")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, proc, what, timeout=15):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"{what} ended at start")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"{what} did not listen on {port}")


class Tinyproxy:
    """tinyproxy on a loopback port that tunnels CONNECT to the given ports
    only, for the given Basic login; start()/stop() keep the port."""

    def __init__(self, workdir, connect_ports, user="worker", password="s3cret.Pass_9"):
        self.dir = workdir
        self.port = free_port()
        self.user, self.password = user, password
        self.conf = os.path.join(workdir, "tinyproxy.conf")
        self.log_path = os.path.join(workdir, "tinyproxy.log")
        lines = [f"Port {self.port}", "Listen 127.0.0.1", "Timeout 600", "LogLevel Connect", "Allow 127.0.0.1",
                 "MaxClients 200"]
        lines += [f"ConnectPort {p}" for p in connect_ports]
        if user:
            lines.append(f"BasicAuth {user} {password}")
        with open(self.conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.proc = None
        self.start()

    def url(self, user=None, password=None, scheme="http", port=None):
        from urllib.parse import quote
        user = self.user if user is None else user
        password = self.password if password is None else password
        cred = f"{quote(user, safe='')}:{quote(password, safe='')}@" if user else ""
        return f"{scheme}://{cred}127.0.0.1:{port or self.port}"

    def start(self):
        self._log = open(self.log_path, "a")
        self.proc = subprocess.Popen([TINYPROXY, "-d", "-c", self.conf], stdout=self._log, stderr=self._log)
        wait_port(self.port, self.proc, "tinyproxy")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._log.close()

    def log(self):
        with open(self.log_path) as f:
            return f.read()

    def tunnels_to(self, port):
        return len(re.findall(rf"Request \(file descriptor \d+\): CONNECT [\w.]+:{port} HTTP/1\.1", self.log()))


class TlsFront:
    """socat ending TLS with a certificate of the test CA and passing the
    bytes to a loopback port: an https:// proxy in front of tinyproxy."""

    def __init__(self, ca, target_port):
        self.port = free_port()
        self.proc = subprocess.Popen(
            [SOCAT, f"OPENSSL-LISTEN:{self.port},bind=127.0.0.1,reuseaddr,fork,cert={ca.server_pem},verify=0",
             f"TCP:127.0.0.1:{target_port}"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_port(self.port, self.proc, "socat")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class CertAuthority:
    """A CA and one server certificate (key and chain in server_pem, apart
    in cert/key) for the given names."""

    def __init__(self, workdir, names=("localhost",), ips=("127.0.0.1",)):
        d = self.dir = workdir
        self.ca_cert = os.path.join(d, "ca.crt")
        self.cert = os.path.join(d, "server.crt")
        self.key = os.path.join(d, "server.key")
        self.server_pem = os.path.join(d, "server.pem")
        run = lambda *a: subprocess.run([OPENSSL, *a], check=True, capture_output=True)  # noqa: E731
        run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
            "-subj", "/CN=vx egress test CA", "-keyout", os.path.join(d, "ca.key"), "-out", self.ca_cert)
        run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", f"/CN={names[0]}",
            "-keyout", self.key, "-out", os.path.join(d, "server.csr"))
        san = ",".join([f"DNS:{n}" for n in names] + [f"IP:{i}" for i in ips])
        ext = os.path.join(d, "ext.cnf")
        with open(ext, "w") as f:
            f.write(f"subjectAltName={san}\nextendedKeyUsage=serverAuth\n")
        run("x509", "-req", "-in", os.path.join(d, "server.csr"), "-CA", self.ca_cert, "-CAkey",
            os.path.join(d, "ca.key"), "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", self.cert)
        with open(self.server_pem, "w") as out:
            out.write(open(self.key).read() + open(self.cert).read())


def relay_env(transport, ca=None, **extra):
    """The environment that makes a Go test relay speak transport."""
    env = {"RELAY_TRANSPORT": transport}
    if ca:
        env.update(RELAY_TLS_CERT=ca.cert, RELAY_TLS_KEY=ca.key)
    env.update(extra)
    return env


def proxy_env(url="", no_proxy=""):
    """Worker environment with only the given proxy settings."""
    env = {k: "" for k in ("http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                           "NO_PROXY")}
    if url:
        env["HTTPS_PROXY"] = url
    if no_proxy:
        env["NO_PROXY"] = no_proxy
    return env


def temp_dir():
    return tempfile.mkdtemp(prefix="vx-egress-")
