#!/usr/bin/env python3
"""A stand-in for the AWS Lambda Invoke API (REST-JSON), for tests that
need handler functions without Docker.

    python3 standin.py --functions functions.json [--port 0]
                       [--access-key KEY --secret-key SECRET] [--region us-east-1]

It prints "listening on http://127.0.0.1:PORT" as its first line. Point
clients at it with AWS_ENDPOINT_URL_LAMBDA (or AWS_ENDPOINT_URL).

functions.json maps function names to behaviours:

    {"vx-handler-vx-aws": {"payload": {"response": {...}}},
     "broken": {"functionError": "Unhandled", "payload": {"errorMessage": "boom"},
                "log": "START RequestId: 1\\nboom\\nEND RequestId: 1\\n"},
     "echo": {"echo": true}}

"payload" is answered as JSON (a string is sent as it is); "echo" answers
the request payload; "log" is the function's log, returned base64-encoded in
X-Amz-Log-Result (its last 4 KB) when the caller asks for LogType Tail.
Unknown functions answer 404 ResourceNotFoundException as Lambda does.

With --access-key/--secret-key every request's SigV4 signature is checked
with botocore's signer; a mismatch answers 403 InvalidSignatureException.
GET /_standin/invocations lists the invocations received so far.
"""
import argparse
import base64
import json
import re
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ACCOUNT = "123456789012"
PATH = re.compile(r"^/2015-03-31/functions/([^/]+)/invocations$")


def signature_ok(handler, body, access_key, secret_key, region):
    from botocore.auth import SigV4Auth
    from botocore.awsrequest import AWSRequest
    from botocore.credentials import Credentials

    auth = handler.headers.get("Authorization", "")
    m = re.match(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/lambda/aws4_request, "
                 r"SignedHeaders=([^,]+), Signature=([0-9a-f]{64})$", auth)
    if not m or m.group(1) != access_key or m.group(3) != region:
        return False
    signed = m.group(4).split(";")
    headers = {h: handler.headers.get(h, "") for h in signed}
    url = "http://" + handler.headers.get("Host", "") + handler.path
    req = AWSRequest(method=handler.command, url=url, data=body, headers=headers)
    req.context["timestamp"] = handler.headers.get("X-Amz-Date", "")
    token = handler.headers.get("X-Amz-Security-Token")
    signer = SigV4Auth(Credentials(access_key, secret_key, token), "lambda", region)
    canonical = signer.canonical_request(req)
    want = signer.signature(signer.string_to_sign(req, canonical), req)
    return want == m.group(5)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def answer(self, status, body=b"", headers=None):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("x-amzn-RequestId", "00000000-0000-0000-0000-000000000000")
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if body:
            self.wfile.write(body)

    def error(self, status, code, message):
        body = json.dumps({"Type": "User", "Message": message}).encode()
        self.answer(status, body, {"Content-Type": "application/json", "x-amzn-ErrorType": code})

    def do_GET(self):
        if self.path == "/_standin/invocations":
            with self.server.lock:
                body = json.dumps(self.server.invocations).encode()
            return self.answer(200, body, {"Content-Type": "application/json"})
        self.error(404, "ResourceNotFoundException", "not found")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        cfg = self.server.cfg
        if cfg.access_key and not signature_ok(self, body, cfg.access_key, cfg.secret_key, cfg.region):
            return self.error(403, "InvalidSignatureException",
                              "The request signature we calculated does not match the signature you provided.")
        parsed = urllib.parse.urlsplit(self.path)
        m = PATH.match(parsed.path)
        if not m:
            return self.error(404, "UnknownOperationException", "unknown operation")
        name = urllib.parse.unquote(m.group(1))
        short = name.split(":function:")[-1].split(":")[0]
        query = urllib.parse.parse_qs(parsed.query)
        kind = self.headers.get("X-Amz-Invocation-Type", "RequestResponse")
        log_type = self.headers.get("X-Amz-Log-Type", "None")
        with self.server.lock:
            self.server.invocations.append({"function": short, "payload": body.decode("utf-8", "replace"),
                                            "invocationType": kind, "logType": log_type,
                                            "qualifier": query.get("Qualifier", [""])[0]})
        fn = self.server.functions.get(short)
        arn = f"arn:aws:lambda:{cfg.region}:{ACCOUNT}:function:{short}"
        if fn is None:
            return self.error(404, "ResourceNotFoundException", f"Function not found: {arn}")
        if kind == "Event":
            return self.answer(202)
        if kind == "DryRun":
            return self.answer(204)
        if kind != "RequestResponse":
            return self.error(400, "InvalidParameterValueException", f"invalid invocation type {kind}")
        if fn.get("echo"):
            payload = body
        else:
            p = fn.get("payload", None)
            payload = p.encode() if isinstance(p, str) else json.dumps(p).encode()
        headers = {"Content-Type": "application/json", "X-Amz-Executed-Version": "$LATEST"}
        if fn.get("functionError"):
            headers["X-Amz-Function-Error"] = fn["functionError"]
        if log_type == "Tail":
            log = fn.get("log", "").encode()[-4096:]
            headers["X-Amz-Log-Result"] = base64.b64encode(log).decode()
        self.answer(fn.get("status", 200), payload, headers)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--functions", required=True)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--access-key", default="")
    ap.add_argument("--secret-key", default="")
    ap.add_argument("--region", default="us-east-1")
    cfg = ap.parse_args()
    with open(cfg.functions) as f:
        functions = json.load(f)
    server = ThreadingHTTPServer(("127.0.0.1", cfg.port), Handler)
    server.cfg, server.functions, server.invocations, server.lock = cfg, functions, [], threading.Lock()
    print(f"listening on http://127.0.0.1:{server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
