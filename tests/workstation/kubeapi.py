"""A minimal Kubernetes API server for kubectl: TLS that requires a client
certificate issued by the test CA, enough discovery for `kubectl get
namespaces`, and a record of each request's path, impersonation header and
client certificate subject and fingerprint. Certificates whose fingerprint
is in `refused` get 401, as from an API server that no longer trusts them."""
import hashlib
import json
import ssl
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

_API_VERSIONS = {"kind": "APIVersions", "versions": ["v1"],
                 "serverAddressByClientCIDRs": [{"clientCIDR": "0.0.0.0/0", "serverAddress": "127.0.0.1"}]}
_API_GROUPS = {"kind": "APIGroupList", "apiVersion": "v1", "groups": []}
_CORE_RESOURCES = {"kind": "APIResourceList", "groupVersion": "v1", "resources": [
    {"name": "namespaces", "singularName": "namespace", "namespaced": False, "kind": "Namespace",
     "verbs": ["get", "list"], "shortNames": ["ns"]}]}


def _namespace_table(names):
    return {"kind": "Table", "apiVersion": "meta.k8s.io/v1", "metadata": {"resourceVersion": "1"},
            "columnDefinitions": [
                {"name": "Name", "type": "string", "format": "name", "description": "", "priority": 0},
                {"name": "Status", "type": "string", "format": "", "description": "", "priority": 0}],
            "rows": [{"cells": [n, "Active"],
                      "object": {"kind": "PartialObjectMetadata", "apiVersion": "meta.k8s.io/v1",
                                 "metadata": {"name": n}}} for n in names]}


class KubeAPI:
    def __init__(self, ca, sans, namespaces=("default", "kube-system")):
        self.requests = []
        self.refused = set()
        self.lock = threading.Lock()
        api = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                cert = self.connection.getpeercert() or {}
                subject = ",".join("%s=%s" % kv for rdn in cert.get("subject", ()) for kv in rdn)
                der = self.connection.getpeercert(binary_form=True) or b""
                fingerprint = hashlib.sha256(der).hexdigest()
                with api.lock:
                    api.requests.append({"path": self.path, "impersonate": self.headers.get("Impersonate-User"),
                                         "subject": subject, "fingerprint": fingerprint})
                    refused = fingerprint in api.refused
                if refused:
                    body = json.dumps({"kind": "Status", "apiVersion": "v1", "status": "Failure",
                                       "reason": "Unauthorized", "code": 401}).encode()
                    self.send_response(401)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    return
                path = self.path.split("?")[0]
                if path == "/version":
                    obj = {"major": "1", "minor": "32", "gitVersion": "v1.32.0"}
                elif path == "/api":
                    obj = _API_VERSIONS
                elif path == "/apis":
                    obj = _API_GROUPS
                elif path == "/api/v1":
                    obj = _CORE_RESOURCES
                elif path == "/api/v1/namespaces":
                    if "as=Table" in self.headers.get("Accept", ""):
                        obj = _namespace_table(namespaces)
                    else:
                        obj = {"kind": "NamespaceList", "apiVersion": "v1", "metadata": {"resourceVersion": "1"},
                               "items": [{"kind": "Namespace", "apiVersion": "v1", "metadata": {"name": n},
                                          "status": {"phase": "Active"}} for n in namespaces]}
                else:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                body = json.dumps(obj).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        cert, key = ca.server_cert("kubeapi", list(sans))
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        ctx.load_verify_locations(ca.cert_path)
        ctx.verify_mode = ssl.CERT_REQUIRED
        self.server.socket = ctx.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]

    def start(self):
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
