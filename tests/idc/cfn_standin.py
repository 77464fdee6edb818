"""A scripted CloudFormation (query protocol, XML answers) for states moto
cannot produce on demand: stacks that stay in progress for a number of
polls, rollbacks with resource reasons, nested stacks and nested change sets.

    python3 cfn_standin.py --scenario scenario.json    # prints "listening on http://127.0.0.1:PORT"

Scenario keys:
  stack:        name of the one stack
  exists:       whether the stack exists before the change set (UPDATE vs CREATE)
  changeSet:    {"status": "CREATE_COMPLETE"|"FAILED", "reason": ..., "polls": n (in progress first),
                 "changes": [{"action","type","logicalId","changeSetId"?}]}
  nestedChangeSets: {arn: {"stackName": ..., "changes": [...]}}
  afterExecute: [{"status": ..., "resources": [{"logicalId","physicalId","type","status","reason"}]}, ...]
  afterDelete:  the same, followed through the stack ID (the name no longer answers)
  nestedStacks: {physicalId: {"name": ..., "status": ..., "resources": [...]}}
Each DescribeStacks of the stack moves one step along its list; the last
step repeats. GET /_standin/calls lists the actions received.
"""
import argparse
import json
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

NS = "http://cloudformation.amazonaws.com/doc/2010-05-15/"


def member_list(items):
    return "".join("<member>%s</member>" % i for i in items)


def el(name, value):
    return "<%s>%s</%s>" % (name, escape(str(value)), name) if value not in (None, "") else ""


class State:
    def __init__(self, scenario):
        self.s = scenario
        self.lock = threading.Lock()
        self.calls = []
        self.phase = "existing" if scenario.get("exists") else "none"
        self.step = 0
        self.cs_polls = 0
        self.change_set_name = None
        self.stack_id = "arn:aws:cloudformation:us-east-1:123456789012:stack/%s/1f2e3d" % scenario["stack"]

    def current(self):
        if self.phase == "existing":
            return {"status": self.s.get("existingStatus", "CREATE_COMPLETE"), "resources": []}
        steps = self.s.get("afterExecute" if self.phase == "executed" else "afterDelete", [])
        if not steps:
            return None
        st = steps[min(self.step, len(steps) - 1)]
        return st


def error(code, message, status=400):
    body = ('<ErrorResponse xmlns="%s"><Error><Type>Sender</Type><Code>%s</Code><Message>%s</Message></Error>'
            '<RequestId>req</RequestId></ErrorResponse>' % (NS, code, escape(message)))
    return status, body


def answer(action, inner):
    return 200, ('<%sResponse xmlns="%s"><%sResult>%s</%sResult><ResponseMetadata><RequestId>req</RequestId>'
                 '</ResponseMetadata></%sResponse>' % (action, NS, action, inner, action, action))


def changes_xml(changes):
    out = []
    for c in changes:
        rc = (el("Action", c["action"]) + el("LogicalResourceId", c["logicalId"]) + el("ResourceType", c["type"]) +
              el("ChangeSetId", c.get("changeSetId")))
        out.append("<Type>Resource</Type><ResourceChange>%s</ResourceChange>" % rc)
    return "<Changes>%s</Changes>" % member_list(out)


def stack_xml(name, sid, status, change_set_id=None):
    return el("StackName", name) + el("StackId", sid) + el("StackStatus", status) + el("ChangeSetId", change_set_id) + \
        el("CreationTime", "2026-01-01T00:00:00Z")


def resources_xml(stack, resources):
    out = []
    for r in resources:
        out.append(el("StackName", stack) + el("LogicalResourceId", r["logicalId"]) +
                   el("PhysicalResourceId", r.get("physicalId")) + el("ResourceType", r["type"]) +
                   el("ResourceStatus", r["status"]) + el("ResourceStatusReason", r.get("reason")) +
                   el("Timestamp", "2026-01-01T00:00:00Z"))
    return "<StackResources>%s</StackResources>" % member_list(out)


def handle(state, form):
    a = form.get("Action", "")
    s = state.s
    with state.lock:
        state.calls.append({k: v for k, v in form.items() if k not in ("TemplateBody",)})
        name = form.get("StackName", "")
        if a == "DescribeStacks":
            for pid, n in s.get("nestedStacks", {}).items():
                if name == pid:
                    return answer(a, "<Stacks>%s</Stacks>" % member_list([stack_xml(n["name"], pid, n["status"])]))
            by_name = name == s["stack"]
            if not (by_name or name == state.stack_id) or state.phase == "none" or \
                    (state.phase == "deleted" and by_name and state.step > 0):
                return error("ValidationError", "Stack with id %s does not exist" % name)
            cur = state.current()
            if cur is None:
                return error("ValidationError", "Stack with id %s does not exist" % name)
            if state.phase in ("executed", "deleted"):
                state.step += 1
            cs_id = "arn:aws:cloudformation:us-east-1:123456789012:changeSet/%s/1" % state.change_set_name \
                if state.change_set_name else None
            return answer(a, "<Stacks>%s</Stacks>" % member_list([stack_xml(s["stack"], state.stack_id,
                                                                             cur["status"], cs_id)]))
        if a == "DescribeStackResources":
            for pid, n in s.get("nestedStacks", {}).items():
                if name == n["name"] or name == pid:
                    return answer(a, resources_xml(n["name"], n.get("resources", [])))
            cur = state.current() or {"resources": []}
            return answer(a, resources_xml(s["stack"], cur.get("resources", [])))
        if a == "CreateChangeSet":
            state.change_set_name = form["ChangeSetName"]
            return answer(a, el("Id", "arn:aws:cloudformation:us-east-1:123456789012:changeSet/%s/1" %
                                form["ChangeSetName"]) + el("StackId", state.stack_id))
        if a == "DescribeChangeSet":
            csn = form.get("ChangeSetName", "")
            nested = s.get("nestedChangeSets", {}).get(csn)
            if nested is not None:
                return answer(a, el("StackName", nested["stackName"]) + el("ChangeSetId", csn) +
                              el("Status", "CREATE_COMPLETE") + changes_xml(nested.get("changes", [])))
            cs = s.get("changeSet", {})
            if state.change_set_name is None or csn not in (state.change_set_name, ) and not csn.endswith(
                    "/%s/1" % state.change_set_name):
                return error("ChangeSetNotFound", "ChangeSet [%s] does not exist" % csn, 404)
            status = cs.get("status", "CREATE_COMPLETE")
            if state.cs_polls < cs.get("polls", 0):
                state.cs_polls += 1
                status = "CREATE_IN_PROGRESS"
            return answer(a, el("StackName", s["stack"]) + el("ChangeSetName", state.change_set_name) +
                          el("Status", status) + el("StatusReason", cs.get("reason") if status == "FAILED" else None) +
                          changes_xml(cs.get("changes", [])))
        if a == "ExecuteChangeSet":
            state.phase, state.step = "executed", 0
            return answer(a, "")
        if a == "DeleteStack":
            state.phase, state.step = "deleted", 0
            return answer(a, "")
    return error("InvalidAction", "unsupported action " + a)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scenario", required=True)
    ap.add_argument("--port", type=int, default=0)
    args = ap.parse_args()
    with open(args.scenario) as f:
        state = State(json.load(f))

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def do_GET(self):
            if self.path == "/_standin/calls":
                with state.lock:
                    body = json.dumps(state.calls).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def do_POST(self):
            n = int(self.headers.get("Content-Length", "0"))
            form = dict(urllib.parse.parse_qsl(self.rfile.read(n).decode(), keep_blank_values=True))
            status, body = handle(state, form)
            data = body.encode()
            self.send_response(status)
            self.send_header("Content-Type", "text/xml")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    srv = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    print("listening on http://127.0.0.1:%d" % srv.server_address[1], flush=True)
    try:
        srv.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
