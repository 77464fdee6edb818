"""Stand-ins for the outside services of `vx oss`: a self-hosted deployment
(dashboard with aws-exports.json and the REST API under /api/v1) and the
provider registry API. Each runs an HTTP server on a free loopback port in
a thread and records the requests it received."""
import json
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class _Server:
    def __init__(self):
        outer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, fmt, *args):
                pass

            def _serve(self):
                u = urllib.parse.urlsplit(self.path)
                n = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(n) if n else b""
                req = {"method": self.command, "path": u.path, "query": urllib.parse.parse_qs(u.query, keep_blank_values=True),
                       "headers": dict(self.headers), "body": json.loads(body) if body else None}
                with outer.lock:
                    outer.requests.append(req)
                    status, answer, ctype = outer.route(req)
                data = answer if isinstance(answer, bytes) else (json.dumps(answer).encode() if answer is not None else b"")
                self.send_response(status)
                if data:
                    self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_POST = do_DELETE = do_PUT = _serve

        self.lock = threading.Lock()
        self.requests = []
        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *a):
        self.close()

    def seen(self, method, path):
        with self.lock:
            return [r for r in self.requests if r["method"] == method and r["path"] == path]


class Deployment(_Server):
    """Dashboard and API of one deployment. `tokens` are the bearer tokens
    the API accepts; `exports` is served as /aws-exports.json."""

    def __init__(self, tokens=("good-token",), oauth_domain="auth.invalid"):
        super().__init__()
        self.url = f"http://localhost:{self.port}"
        self.tokens = set(tokens)
        self.exports = {"Auth": {"region": "eu-west-1", "userPoolId": "pool", "cliAppClientId": "vx-oss-cli",
                                 "oauth": {"domain": oauth_domain}},
                        "API": {"endpoints": [{"name": "main", "endpoint": self.url + "/", "region": "eu-west-1"}]}}
        self.handlers = {}
        self.groups = {}
        self.routes = []
        self.rules = []
        self.lookup = []
        self.healthy = True
        self.api_status = None  # force an answer status for every API call
        self.accept = None  # a function deciding on tokens instead of `tokens`
        self.get_handler_status = None  # force the answer of AdminGetHandler

    def route(self, r):
        p, m = r["path"], r["method"]
        if p == "/aws-exports.json":
            return 200, self.exports, "application/json"
        if not p.startswith("/api/v1/"):
            return 404, {"error": "not found"}, "application/json"
        auth = r["headers"].get("Authorization", "")
        token = auth[7:] if auth.startswith("Bearer ") else None
        if token is None or not (self.accept(token) if self.accept else token in self.tokens):
            return 401, {"error": "unauthorized"}, "application/json"
        if self.api_status:
            return self.api_status, {"error": "forced"}, "application/json"
        parts = p[len("/api/v1/"):].split("/")
        if parts[:2] == ["admin", "handlers"]:
            if len(parts) == 2 and m == "GET":
                return 200, {"next": "", "res": list(self.handlers.values())}, "application/json"
            if len(parts) == 2 and m == "POST":
                b = r["body"]
                h = {**b, "functionArn": "arn:aws:lambda:x:y:function:" + b["id"], "healthy": self.healthy,
                     "diagnostics": []}
                self.handlers[b["id"]] = h
                return 201, h, "application/json"
            hid = urllib.parse.unquote(parts[2])
            if hid not in self.handlers:
                return 404, {"error": "handler not found"}, "application/json"
            if m == "GET":
                if self.get_handler_status:
                    return self.get_handler_status, {"error": "forced"}, "application/json"
                return 200, {**self.handlers[hid], "healthy": self.healthy}, "application/json"
            if m == "DELETE":
                del self.handlers[hid]
                return 204, None, ""
        if parts[:2] == ["admin", "target-groups"]:
            if len(parts) == 2 and m == "GET":
                return 200, {"targetGroups": list(self.groups.values())}, "application/json"
            if len(parts) == 2 and m == "POST":
                b = r["body"]
                if b["id"] in self.groups:
                    return 409, {"error": "target group already exists"}, "application/json"
                g = {"id": b["id"], "from": b["from"], "icon": "aws", "schema": {}}
                self.groups[b["id"]] = g
                return 201, g, "application/json"
            gid = urllib.parse.unquote(parts[2])
            if len(parts) == 3 and m == "DELETE":
                self.groups.pop(gid, None)
                return 204, None, ""
            if len(parts) == 4 and parts[3] == "link":
                b = r["body"]
                route = {"targetGroupId": gid, "handlerId": b["deploymentId"], "kind": b["kind"],
                         "priority": b["priority"], "valid": True, "diagnostics": []}
                self.routes.append(route)
                return 200, route, "application/json"
            if len(parts) == 4 and parts[3] == "unlink":
                return 200, {}, "application/json"
            if len(parts) == 4 and parts[3] == "routes":
                return 200, {"routes": [x for x in self.routes if x["targetGroupId"] == gid]}, "application/json"
        if parts == ["access-rules"]:
            return 200, {"accessRules": self.rules, "next": None}, "application/json"
        if parts == ["access-rules", "lookup"]:
            if not self.lookup:
                return 404, {"error": "no rule"}, "application/json"
            return 200, self.lookup, "application/json"
        return 404, {"error": "no route"}, "application/json"


def provider(publisher, name, version, targets=("Account",), config=None):
    schema = {"$id": "https://registry.example/schema", "$schema": "https://json-schema.org/draft/2020-12/schema",
              "meta": {"framework": "0.1"},
              "targets": {k: {"type": "object", "properties": {}} for k in targets}}
    if config is not None:
        schema["config"] = config
    return {"publisher": publisher, "name": name, "version": version, "lambdaAssetS3Arn": "arn:x",
            "cfnTemplateS3Arn": "arn:y", "schema": schema, "createdAt": "2024-01-01", "updatedAt": "2024-01-01"}


class Registry(_Server):
    def __init__(self, providers=()):
        super().__init__()
        self.url = f"http://127.0.0.1:{self.port}"
        self.providers = list(providers)

    def route(self, r):
        p = r["path"]
        if p == "/v1alpha1/providers":
            return 200, {"providers": self.providers, "next": None}, "application/json"
        parts = p.split("/")
        if len(parts) == 6 and parts[1:3] == ["v1alpha1", "providers"]:
            pub, name, ver = (urllib.parse.unquote(x) for x in parts[3:6])
            for x in self.providers:
                if (x["publisher"], x["name"], x["version"]) == (pub, name, ver):
                    return 200, x, "application/json"
            return 404, {"error": "provider not found"}, "application/json"
        return 404, {"error": "no route"}, "application/json"
