"""`vx kube credentials` as kubectl runs it, whole process, against a local
HTTPS stand-in of the cloud API, next to curl sending the same single HTTPS
signing request in the same run; and `vx kube credentials --cache` once
its certificate is kept, next to `vx --version`. Prints the figures;
asserts nothing.

  VX_BIN=build/bin/vx python3 bench/kube_credentials.py [runs]
"""
import base64
import json
import os
import shutil
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "workstation"))
ORG = "bench-org"
requests_seen = [0]  # signing requests the stand-in answered


def serve_signing_api(ca, token):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def setup(self):
            # Headers and body go out as separate writes: without this, Nagle
            # and delayed ACKs add 40 ms to every answer and hide the clients.
            self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            super().setup()

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
            if self.headers.get("Authorization") != "Bearer " + token:
                status, answer = 401, {"error": "unauthorized"}
            elif self.path != "/v1/org/%s/certificate" % ORG:
                status, answer = 404, {"error": "not found"}
            else:
                requests_seen[0] += 1
                pem = ca.sign_csr(base64.b64decode(json.loads(body)["csr"]))
                status, answer = 200, {"cert": base64.b64encode(pem).decode()}
            data = json.dumps(answer).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    cert, key = ca.server_cert("api", ["127.0.0.1"])
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def timed(cmd, env):
    start = time.perf_counter()
    r = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if r.returncode != 0:
        raise SystemExit("%s failed: %s" % (cmd[0], r.stderr.decode(errors="replace")))
    return elapsed, r.stdout


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 30
    vx = os.environ.get("VX_BIN") or os.path.join(ROOT, "build", "bin", "vx")
    missing = [name for name, ok in (("vx", os.path.exists(vx)), ("curl", shutil.which("curl")),
                                     ("keyctl", shutil.which("keyctl"))) if not ok]
    try:
        from pki import TestCA
    except ImportError:
        missing.append("python3 cryptography")
    if missing:
        print("kube credentials benchmark skipped: missing " + ", ".join(missing))
        return
    work = tempfile.mkdtemp(prefix="vx-bench-kube-")
    key_id = None
    try:
        ca = TestCA(os.path.join(work, "pki"))
        token = "bench-" + uuid.uuid4().hex
        server = serve_signing_api(ca, token)
        url = "https://127.0.0.1:%d" % server.server_address[1]
        service = "vx-bench-" + uuid.uuid4().hex[:8]
        item = json.dumps({"access_token": token, "token_type": "Bearer", "expiry": "0001-01-01T00:00:00Z"})
        r = subprocess.run(["keyctl", "add", "user", service + ":authtoken", item, "@u"], capture_output=True,
                           text=True)
        if r.returncode != 0:
            print("kube credentials benchmark skipped: the kernel key ring is not usable (%s)" % r.stderr.strip())
            return
        key_id = r.stdout.strip()
        home = os.path.join(work, "home")
        os.makedirs(os.path.join(home, ".velmora-cloud"))
        with open(os.path.join(home, ".velmora-cloud", "config"), "w") as f:
            f.write('current_context = "%s"\n\n[context]\n  [context.%s]\n    org = "%s"\n' % (ORG, ORG, ORG))
        env = {k: v for k, v in os.environ.items() if not k.startswith(("VX_", "VELMORA"))}
        env.update({"HOME": home, "NO_COLOR": "1", "VX_API_URL": url, "SSL_CERT_FILE": ca.cert_path,
                    "VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS": "keyctl", "VELMORA_CLOUD_KEYRING_NAME": service})

        # curl sends the same request vx sends: a fresh-key CSR, signed once by the service.
        csr_der = subprocess.run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                                 "-keyout /dev/null -subj / -outform DER", shell=True, capture_output=True,
                                 check=True).stdout
        body = os.path.join(work, "body.json")
        with open(body, "w") as f:
            json.dump({"csr": base64.b64encode(csr_der).decode()}, f)
        curl = ["curl", "-sS", "--fail", "--cacert", ca.cert_path, "-H", "Authorization: Bearer " + token,
                "-H", "Content-Type: application/json", "--data-binary", "@" + body,
                url + "/v1/org/%s/certificate" % ORG]
        vx_cmd = [vx, "kube", "credentials"]
        cached_cmd = [vx, "kube", "credentials", "--cache", "--cluster", "bench", "--role", "velmora-admin"]
        version_cmd = [vx, "--version"]
        # As kubectl calls it: KUBERNETES_EXEC_INFO set and a new parent
        # process each time (the cache hands a certificate to each kubectl
        # process once). The same shell runs `vx --version` for comparison.
        kubectl_env = dict(env, KUBERNETES_EXEC_INFO='{"kind":"ExecCredential","apiVersion":'
                                                     '"client.authentication.k8s.io/v1","spec":{"interactive":false}}')
        in_shell = ["sh", "-c", '"$@"; exit $?', "sh"]

        for _ in range(3):  # warm caches on both sides
            timed(vx_cmd, env)
            timed(curl, env)
            timed(cached_cmd, env)
            timed(version_cmd, env)
        vx_times, curl_times, cached_times, version_times, kubectl_times, shell_version_times = [], [], [], [], [], []
        for _ in range(runs):
            t, out = timed(vx_cmd, env)
            assert json.loads(out)["kind"] == "ExecCredential"
            vx_times.append(t)
            t, _ = timed(curl, env)
            curl_times.append(t)
            t, out = timed(cached_cmd, env)
            assert "expirationTimestamp" in json.loads(out)["status"]
            cached_times.append(t)
            version_times.append(timed(version_cmd, env)[0])
            kubectl_times.append(timed(in_shell + cached_cmd, kubectl_env)[0])
            shell_version_times.append(timed(in_shell + version_cmd, env)[0])
        signs_before = requests_seen[0]
        for _ in range(5):
            timed(in_shell + cached_cmd, kubectl_env)
        cached_signs = requests_seen[0] - signs_before
        server.shutdown()

        def ms(v):
            return "%.1f ms" % (v * 1000)

        vm, cm = statistics.median(vx_times), statistics.median(curl_times)
        print("kube credentials, %d runs each, loopback HTTPS, whole process:" % runs)
        print("  vx kube credentials: median %s, mean %s, min %s" % (ms(vm), ms(statistics.mean(vx_times)),
                                                                   ms(min(vx_times))))
        print("  curl (same request):  median %s, mean %s, min %s" % (ms(cm), ms(statistics.mean(curl_times)),
                                                                    ms(min(curl_times))))
        print("  ratio vx/curl (median): %.2fx (aim: within 1.5x)" % (vm / cm))
        cached, version = statistics.median(cached_times), statistics.median(version_times)
        kube, shell_version = statistics.median(kubectl_times), statistics.median(shell_version_times)
        print("  vx kube credentials --cache, kept certificate: median %s, min %s" % (ms(cached),
                                                                                   ms(min(cached_times))))
        print("  vx --version: median %s, min %s" % (ms(version), ms(min(version_times))))
        print("  --cache as kubectl calls it (new parent, KUBERNETES_EXEC_INFO), in sh: median %s" % ms(kube))
        print("  vx --version in the same sh: median %s" % ms(shell_version))
        print("  signing requests for 5 kubectl-style cached calls: %d" % cached_signs)
        print("  ratio cached/uncached (median): %.2fx" % (cached / vm))
        print("  ratio cached/version (median): %.2fx (aim: within 1.5x)" % (cached / version))
        print("  ratio cached/version as kubectl calls it (median, both in sh): %.2fx (aim: within 1.5x)"
              % (kube / shell_version))
    finally:
        if key_id:
            subprocess.run(["keyctl", "unlink", key_id, "@u"], capture_output=True)
            found = subprocess.run(["keyctl", "search", "@u", "user", service + ":kubecredentials"],
                                   capture_output=True, text=True)
            if found.returncode == 0:
                subprocess.run(["keyctl", "unlink", found.stdout.strip(), "@u"], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
