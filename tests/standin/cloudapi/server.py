#!/usr/bin/env python3
"""A stand-in of the Velmora Cloud REST API for the integration tests.

It answers the routes of the client's endpoint table under /v1, checks the
bearer token (a fixed list, and/or the identity provider's userinfo
endpoint), signs certificate requests with a test CA made by OpenSSL, and
keeps its data in one JSON state that tests replace or read through /_admin.

    python3 server.py [--port 0] [--token T ...] [--userinfo URL] [--state FILE] [--ca-dir DIR]

prints "LISTENING http://127.0.0.1:PORT" once it accepts connections.

Admin routes (no token needed):
    GET  /_admin/state            the whole state
    PUT  /_admin/state            replace it (JSON body)
    POST /_admin/patch            merge top-level keys
    GET  /_admin/requests         every /v1 request seen: method, path, query, authorization, body
    POST /_admin/requests/clear
    GET  /_admin/ca               the CA certificate (PEM)
"""
import argparse
import base64
import copy
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEFAULT_STATE = {
    # Bearer tokens the API accepts (besides those the userinfo check accepts).
    "tokens": [],
    # Answer of GET /v1/org: the caller's organizations, in this order.
    "organizations": [{"id": "org_1", "name": "Acme", "slug": "acme"}],
    "awsPrincipal": {"accountId": "111122223333"},
    # Per organization slug.
    "orgs": {
        "acme": {
            "workers": [],
            "workerTokens": [],
            "clusters": [],
            "databases": [],
            "awsIdcOrgs": [],
            "orgGraphs": [],
            # Answer of the preflight; default: no approval, no requirements.
            "preflight": None,
            # Status of a new access request and the statuses later polls return.
            "requestStatus": "provisioning",
            "requestStatusSequence": ["active"],
            "requests": {},
            "serviceAccounts": [],
        }
    },
    # Forced answers: {"GET /v1/org": {"status": 500, "body": {...}, "contentType": "..."}}
    "failures": {},
    # How long signed certificates are valid, in seconds; None: a day.
    "certificateLifetimeSeconds": None,
}


class CA:
    """A P-256 test CA; signs CSRs with the openssl command."""

    def __init__(self, directory):
        self.dir = directory
        os.makedirs(directory, exist_ok=True)
        self.key = os.path.join(directory, "ca.key")
        self.cert = os.path.join(directory, "ca.pem")
        self.lock = threading.Lock()
        self.serial = 1000
        if not os.path.exists(self.cert):
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                            "-nodes", "-keyout", self.key, "-out", self.cert, "-days", "2", "-subj",
                            "/CN=Velmora Cloud Test CA"], check=True, capture_output=True)

    def pem(self):
        with open(self.cert) as f:
            return f.read()

    def sign(self, csr_der, subject, lifetime_seconds=None):
        if lifetime_seconds:
            return self._sign_for(csr_der, subject, lifetime_seconds)
        with self.lock, tempfile.TemporaryDirectory() as tmp:
            self.serial += 1
            csr = os.path.join(tmp, "req.der")
            out = os.path.join(tmp, "cert.pem")
            with open(csr, "wb") as f:
                f.write(csr_der)
            # Refuses what is not a PKCS #10 request signed by its own key.
            subprocess.run(["openssl", "req", "-inform", "DER", "-in", csr, "-noout", "-verify"], check=True,
                           capture_output=True)
            subprocess.run(["openssl", "x509", "-req", "-inform", "DER", "-in", csr, "-CA", self.cert, "-CAkey",
                            self.key, "-set_serial", str(self.serial), "-days", "1", "-subj", subject, "-out", out,
                            "-extfile", "/dev/stdin"], input=b"extendedKeyUsage=clientAuth\nkeyUsage=digitalSignature\n",
                           check=True, capture_output=True)
            with open(out) as f:
                return f.read()


    def _sign_for(self, csr_der, subject, seconds):
        # openssl x509 counts validity in days only: sign with cryptography.
        import datetime
        from cryptography import x509
        from cryptography.hazmat.primitives import hashes, serialization
        from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID
        csr = x509.load_der_x509_csr(csr_der)
        if not csr.is_signature_valid:
            raise subprocess.CalledProcessError(1, "verify")
        with open(self.key, "rb") as f:
            ca_key = serialization.load_pem_private_key(f.read(), None)
        with open(self.cert, "rb") as f:
            ca = x509.load_pem_x509_certificate(f.read())
        names = dict(part.split("=", 1) for part in subject.strip("/").split("/"))
        now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
        with self.lock:
            self.serial += 1
            serial = self.serial
        cert = (x509.CertificateBuilder()
                .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, names["CN"]),
                                         x509.NameAttribute(NameOID.ORGANIZATION_NAME, names["O"])]))
                .issuer_name(ca.subject).public_key(csr.public_key()).serial_number(serial)
                .not_valid_before(now).not_valid_after(now + datetime.timedelta(seconds=seconds))
                .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CLIENT_AUTH]), critical=False)
                .add_extension(x509.KeyUsage(True, False, False, False, False, False, False, False, False), critical=False)
                .sign(ca_key, hashes.SHA256()))
        return cert.public_bytes(serialization.Encoding.PEM).decode()


class API:
    def __init__(self, args):
        self.lock = threading.Lock()
        self.state = copy.deepcopy(DEFAULT_STATE)
        if args.state:
            with open(args.state) as f:
                self.state.update(json.load(f))
        self.state["tokens"] = list(self.state.get("tokens", [])) + list(args.token or [])
        self.userinfo = args.userinfo
        self.userinfo_cache = {}
        self.requests = []
        self.ca = CA(args.ca_dir or tempfile.mkdtemp(prefix="vx-standin-ca-"))

    # --- authentication ---
    def caller(self, auth):
        """The caller's subject for a valid bearer token, else None."""
        if not auth.startswith("Bearer "):
            return None
        token = auth[len("Bearer "):]
        if not token:
            return None
        with self.lock:
            if token in self.state.get("tokens", []):
                return "user-" + token[:4]
            if token in self.userinfo_cache:
                return self.userinfo_cache[token]
        if not self.userinfo:
            return None
        req = urllib.request.Request(self.userinfo, headers={"Authorization": "Bearer " + token})
        try:
            with urllib.request.urlopen(req, timeout=10) as resp:
                sub = json.load(resp).get("sub")
        except Exception:
            return None
        if sub:
            with self.lock:
                self.userinfo_cache[token] = sub
        return sub


def org_routes():
    return [
        ("GET", ["v1", "org"], "list_orgs"),
        ("GET", ["v1", "aws", "principal"], "aws_principal"),
        ("GET", ["v1", "org", "*"], "get_org"),
        ("GET", ["v1", "org", "*", "admin", "resources", "aws-idc", "organizations"], "list_idc_orgs"),
        ("POST", ["v1", "org", "*", "admin", "resources", "aws-idc", "organizations"], "register_idc_org"),
        ("GET", ["v1", "org", "*", "resources", "aws-idc", "organization-graphs", "request"], "org_graphs"),
        ("POST", ["v1", "org", "*", "resources", "aws-idc", "request-preflight"], "preflight"),
        ("POST", ["v1", "org", "*", "resources", "aws-idc", "requests"], "create_request"),
        ("GET", ["v1", "org", "*", "resources", "aws-idc", "requests", "*"], "get_request"),
        ("POST", ["v1", "org", "*", "certificate"], "sign_certificate"),
        ("GET", ["v1", "org", "*", "certificate-authority"], "get_ca"),
        ("GET", ["v1", "org", "*", "resources", "kubernetes", "clusters"], "list_clusters"),
        ("GET", ["v1", "org", "*", "resources", "db", "postgres"], "list_databases"),
        ("POST", ["v1", "org", "*", "service-account"], "create_service_account"),
        ("GET", ["v1", "org", "*", "workers"], "list_workers"),
        ("GET", ["v1", "org", "*", "worker-tokens"], "list_worker_tokens"),
        ("POST", ["v1", "org", "*", "worker-tokens"], "create_worker_token"),
        ("POST", ["v1", "org", "*", "worker-tokens", "*"], "regenerate_worker_token"),
    ]


class HTTPError(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    api = None  # set by main

    def log_message(self, fmt, *args):
        sys.stderr.write("standin: " + (fmt % args) + "\n")

    def send(self, status, body, content_type="application/json"):
        data = body if isinstance(body, bytes) else (json.dumps(body).encode() if content_type.endswith("json")
                                                     else str(body).encode())
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def do_GET(self):
        self.dispatch("GET")

    def do_POST(self):
        self.dispatch("POST")

    def do_PUT(self):
        self.dispatch("PUT")

    def do_DELETE(self):
        self.dispatch("DELETE")

    def dispatch(self, method):
        api = self.api
        parsed = urllib.parse.urlsplit(self.path)
        raw = self.read_body()
        if parsed.path.startswith("/_admin/"):
            return self.admin(method, parsed.path, raw)
        segments = [urllib.parse.unquote(s) for s in parsed.path.split("/")[1:]]
        query = dict(urllib.parse.parse_qsl(parsed.query, keep_blank_values=True))
        with api.lock:
            api.requests.append({"method": method, "path": parsed.path, "rawPath": self.path.split("?")[0],
                                 "query": query, "authorization": self.headers.get("Authorization", ""),
                                 "contentType": self.headers.get("Content-Type", ""),
                                 "body": raw.decode("utf-8", "replace")})
            forced = api.state.get("failures", {}).get(f"{method} {parsed.path}")
            delay = api.state.get("delays", {}).get(f"{method} {parsed.path}", 0)
        if delay:
            time.sleep(delay)  # a slow service, answering after this many seconds
        if forced:
            ct = forced.get("contentType", "application/json")
            return self.send(forced.get("status", 500), forced.get("body", {"error": "forced failure"}), ct)
        caller = api.caller(self.headers.get("Authorization", ""))
        if caller is None:
            return self.send(401, {"error": "unauthorized"})
        for m, pattern, name in org_routes():
            if m != method or len(pattern) != len(segments):
                continue
            if all(p == "*" or p == s for p, s in zip(pattern, segments)):
                params = [s for p, s in zip(pattern, segments) if p == "*"]
                try:
                    body = json.loads(raw) if raw else None
                except ValueError:
                    return self.send(400, {"error": "invalid JSON body"})
                try:
                    status, answer = getattr(self, name)(caller, params, query, body)
                except HTTPError as e:
                    return self.send(e.status, {"error": e.message})
                return self.send(status, answer)
        self.send(404, {"error": "not found"})

    def admin(self, method, path, raw):
        api = self.api
        with api.lock:
            if path == "/_admin/state" and method == "GET":
                return self.send(200, api.state)
            if path == "/_admin/state" and method == "PUT":
                api.state = json.loads(raw)
                return self.send(200, {"ok": True})
            if path == "/_admin/patch" and method == "POST":
                api.state.update(json.loads(raw))
                return self.send(200, {"ok": True})
            if path == "/_admin/requests" and method == "GET":
                return self.send(200, api.requests)
            if path == "/_admin/requests/clear" and method == "POST":
                api.requests = []
                return self.send(200, {"ok": True})
            if path == "/_admin/ca" and method == "GET":
                return self.send(200, api.ca.pem(), "application/x-pem-file")
        self.send(404, {"error": "not found"})

    # --- helpers ---
    def org(self, slug):
        org = self.api.state.get("orgs", {}).get(slug)
        if org is None:
            raise HTTPError(404, "organization not found")
        return org

    @staticmethod
    def require(body, *keys):
        if not isinstance(body, dict):
            raise HTTPError(400, "request body must be a JSON object")
        for k in keys:
            if not isinstance(body.get(k), str) or not body.get(k):
                raise HTTPError(400, f"{k} is required")

    # --- routes ---
    def list_orgs(self, caller, p, q, b):
        with self.api.lock:
            return 200, {"organizations": self.api.state.get("organizations", [])}

    def aws_principal(self, caller, p, q, b):
        return 200, self.api.state.get("awsPrincipal", {"accountId": ""})

    def get_org(self, caller, p, q, b):
        with self.api.lock:
            for o in self.api.state.get("organizations", []):
                if o.get("slug") == p[0]:
                    return 200, o
            self.org(p[0])
            return 200, {"id": "org_" + p[0], "name": p[0], "slug": p[0]}

    def list_idc_orgs(self, caller, p, q, b):
        with self.api.lock:
            return 200, [{"id": o["id"], "name": o["name"]} for o in self.org(p[0])["awsIdcOrgs"]]

    def register_idc_org(self, caller, p, q, b):
        self.require(b, "identityStoreId", "instanceArn", "instanceRegion", "organizationName", "roleArn")
        with self.api.lock:
            org = self.org(p[0])
            entry = dict(b, id="awsidc_" + uuid.uuid4().hex[:8], name=b["organizationName"])
            org["awsIdcOrgs"].append(entry)
            return 200, {"id": entry["id"], "name": entry["name"]}

    def org_graphs(self, caller, p, q, b):
        with self.api.lock:
            return 200, {"organizations": self.org(p[0])["orgGraphs"]}

    def preflight(self, caller, p, q, b):
        if not isinstance(b, dict) or not isinstance(b.get("entitlements"), list) or not b["entitlements"]:
            raise HTTPError(400, "entitlements are required")
        with self.api.lock:
            pre = self.org(p[0]).get("preflight")
            if pre:
                return 200, pre
            return 200, {"entitlementGroups": [{"approvalMode": "none", "defaultDuration": 3600, "maxDuration": 3600,
                                                "entitlements": b["entitlements"], "policyId": "pol_1",
                                                "requirements": []}]}

    def create_request(self, caller, p, q, b):
        if not isinstance(b, dict) or not isinstance(b.get("entitlements"), list) or not b["entitlements"]:
            raise HTTPError(400, "entitlements are required")
        with self.api.lock:
            org = self.org(p[0])
            rid = "req_" + uuid.uuid4().hex[:10]
            ents = []
            for i, e in enumerate(b["entitlements"]):
                ents.append({"account": {"arn": "arn:aws:organizations::1:account/" + e.get("accountId", ""),
                                         "id": e.get("accountId", ""), "name": e.get("accountId", "")},
                             "allowedActions": ["cancel"], "durationSeconds": 3600, "id": f"{rid}_{i}",
                             "permissionSet": {"arn": "arn:aws:sso:::permissionSet/x", "name": e.get("permissionSetName", "")},
                             "policyId": "pol_1", "requestId": rid,
                             "requestor": {"id": caller, "email": caller + "@example.test"},
                             "status": org.get("requestStatus", "provisioning")})
            req = {"id": rid, "reason": ((b.get("requirements") or {}).get("reason") or ""), "requestEntitlements": ents,
                   "requestedAt": "2025-01-01T00:00:00Z", "requestor": {"id": caller, "email": caller + "@example.test"},
                   "_polls": 0, "_body": b}
            org["requests"][rid] = req
            return 200, {k: v for k, v in req.items() if not k.startswith("_")}

    def get_request(self, caller, p, q, b):
        with self.api.lock:
            org = self.org(p[0])
            req = org["requests"].get(p[1])
            if req is None:
                raise HTTPError(404, "request not found")
            seq = org.get("requestStatusSequence") or []
            if seq:
                status = seq[min(req["_polls"], len(seq) - 1)]
                for e in req["requestEntitlements"]:
                    e["status"] = status
            req["_polls"] += 1
            return 200, {k: v for k, v in req.items() if not k.startswith("_")}

    def sign_certificate(self, caller, p, q, b):
        self.require(b, "csr")
        with self.api.lock:
            self.org(p[0])
        try:
            der = base64.b64decode(b["csr"], validate=True)
        except ValueError:
            raise HTTPError(400, "csr must be standard base64")
        try:
            with self.api.lock:
                lifetime = self.api.state.get("certificateLifetimeSeconds")
            pem = self.api.ca.sign(der, f"/CN={caller}/O={p[0]}", lifetime)
        except subprocess.CalledProcessError:
            raise HTTPError(400, "invalid certificate signing request")
        return 200, {"cert": base64.b64encode(pem.encode()).decode()}

    def get_ca(self, caller, p, q, b):
        with self.api.lock:
            self.org(p[0])
        return 200, {"certificateAuthority": base64.b64encode(self.api.ca.pem().encode()).decode()}

    def _filtered(self, items, q):
        f = q.get("filter")
        if f not in ("ONLINE", "OFFLINE", "ALL"):
            raise HTTPError(400, "filter must be one of ONLINE, OFFLINE, ALL")
        if f == "ALL":
            return items
        return [i for i in items if i.get("status") == f.lower()]

    def list_clusters(self, caller, p, q, b):
        with self.api.lock:
            return 200, {"clusters": self._filtered(self.org(p[0])["clusters"], q)}

    def list_databases(self, caller, p, q, b):
        with self.api.lock:
            return 200, {"databases": self._filtered(self.org(p[0])["databases"], q)}

    def create_service_account(self, caller, p, q, b):
        self.require(b, "name")
        with self.api.lock:
            org = self.org(p[0])
            sa = {"id": "sa_" + uuid.uuid4().hex[:8], "name": b["name"], "token": "vxsa_" + uuid.uuid4().hex}
            org["serviceAccounts"].append(sa)
            self.api.state.setdefault("tokens", []).append(sa["token"])
            return 201, sa

    def list_workers(self, caller, p, q, b):
        with self.api.lock:
            return 200, {"workers": self.org(p[0])["workers"]}

    def list_worker_tokens(self, caller, p, q, b):
        with self.api.lock:
            return 200, {"workerTokens": [{"id": t["id"], "name": t["name"]} for t in self.org(p[0])["workerTokens"]]}

    def create_worker_token(self, caller, p, q, b):
        self.require(b, "name")
        with self.api.lock:
            t = {"id": "wt_" + uuid.uuid4().hex[:8], "name": b["name"], "token": "vxwt_" + uuid.uuid4().hex}
            self.org(p[0])["workerTokens"].append(t)
            return 201, t

    def regenerate_worker_token(self, caller, p, q, b):
        with self.api.lock:
            for t in self.org(p[0])["workerTokens"]:
                if t["id"] == p[1]:
                    t["token"] = "vxwt_" + uuid.uuid4().hex
                    return 200, t
            raise HTTPError(404, "worker token not found")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--token", action="append", help="a bearer token to accept (repeatable)")
    ap.add_argument("--userinfo", help="accept tokens that this OpenID Connect userinfo endpoint accepts")
    ap.add_argument("--state", help="JSON file with the initial state (top-level keys replace the defaults)")
    ap.add_argument("--ca-dir", help="directory for the test CA (created when missing)")
    args = ap.parse_args()
    Handler.api = API(args)
    srv = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    srv.daemon_threads = True
    print(f"LISTENING http://127.0.0.1:{srv.server_address[1]}", flush=True)
    srv.serve_forever()


if __name__ == "__main__":
    main()
