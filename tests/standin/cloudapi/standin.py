"""Starts the cloud API stand-in from a test and talks to its admin routes.

    import sys; sys.path.insert(0, "<repo>/tests/standin/cloudapi")
    from standin import CloudAPI
    with CloudAPI(tokens=["t1"]) as api:
        api.patch(organizations=[...]); api.org("acme")["workers"] = [...]; api.put_state(state)
        ... run vx with --api-url api.url ...
        api.requests()   # what the program sent
"""
import json
import os
import subprocess
import sys
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))


class CloudAPI:
    def __init__(self, tokens=(), userinfo=None, ca_dir=None):
        cmd = [sys.executable, os.path.join(HERE, "server.py"), "--port", "0"]
        for t in tokens:
            cmd += ["--token", t]
        if userinfo:
            cmd += ["--userinfo", userinfo]
        if ca_dir:
            cmd += ["--ca-dir", ca_dir]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("LISTENING "):
            self.proc.kill()
            raise RuntimeError("cloud API stand-in did not start: " + line)
        self.url = line.split()[1]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)

    def _call(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.url + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as resp:
            raw = resp.read()
            return json.loads(raw) if resp.headers.get("Content-Type", "").endswith("json") else raw.decode()

    def state(self):
        return self._call("GET", "/_admin/state")

    def put_state(self, state):
        self._call("PUT", "/_admin/state", state)

    def patch(self, **keys):
        self._call("POST", "/_admin/patch", keys)

    def set_org(self, slug, **fields):
        """Sets fields of one organization's data (creating it with defaults)."""
        st = self.state()
        org = st["orgs"].setdefault(slug, {"workers": [], "workerTokens": [], "clusters": [], "databases": [],
                                           "awsIdcOrgs": [], "orgGraphs": [], "preflight": None,
                                           "requestStatus": "provisioning", "requestStatusSequence": ["active"],
                                           "requests": {}, "serviceAccounts": []})
        org.update(fields)
        self.put_state(st)

    def fail(self, method, path, status, body, content_type="application/json"):
        st = self.state()
        st.setdefault("failures", {})[f"{method} {path}"] = {"status": status, "body": body, "contentType": content_type}
        self.put_state(st)

    def delay(self, method, path, seconds):
        """Answers `method path` only after `seconds` (0 answers at once again)."""
        st = self.state()
        st.setdefault("delays", {})[f"{method} {path}"] = seconds
        self.put_state(st)

    def requests(self):
        return self._call("GET", "/_admin/requests")

    def clear_requests(self):
        self._call("POST", "/_admin/requests/clear")

    def ca_pem(self):
        return self._call("GET", "/_admin/ca")
