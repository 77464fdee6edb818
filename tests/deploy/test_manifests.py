"""The Helm chart and the plain manifests, checked with the Kubernetes API
types by the Go checker in checker/ (built by scripts/setup-peers.sh): the
chart renders to exactly deploy/kubernetes/vx-worker.yaml, both pass, and
the checker catches each fault it is there for."""

import os
import re
import subprocess

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
CHECKER = os.path.join(HERE, "checker", "bin", "deploychecker")
CHART = os.path.join(REPO, "deploy", "helm", "vx-worker")
MANIFESTS = os.path.join(REPO, "deploy", "kubernetes", "vx-worker.yaml")
SECRET = os.path.join(REPO, "deploy", "kubernetes", "secret.example.yaml")
VX = os.environ.get("VX_BIN", "")

pytestmark = pytest.mark.skipif(not os.path.exists(CHECKER), reason="needs the checker (scripts/setup-peers.sh)")


def worker_env():
    """The environment variables `vx worker up` reads, from its own help."""
    r = subprocess.run([VX, "worker", "up", "--help"], capture_output=True, text=True, timeout=30)
    assert r.returncode == 0, r.stderr
    names = set(re.findall(r"\$([A-Z][A-Z0-9_]+)", r.stdout))
    assert "WORKER_TOKEN" in names and "POSTGRES_CONNECTION_STRING" in names, r.stdout
    return ",".join(sorted(names))


def render(*sets):
    r = subprocess.run([CHECKER, "render", CHART, *sets], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    return r.stdout


def check(path):
    return subprocess.run([CHECKER, "check", str(path), SECRET, worker_env()], capture_output=True, text=True,
                          timeout=60)


def test_plain_manifests_are_what_the_chart_renders():
    with open(MANIFESTS) as f:
        assert f.read() == render(), (
            "deploy/kubernetes/vx-worker.yaml is out of date; regenerate it with\n"
            "  tests/deploy/checker/bin/deploychecker render deploy/helm/vx-worker > deploy/kubernetes/vx-worker.yaml")


def test_plain_manifests_pass():
    r = check(MANIFESTS)
    assert r.returncode == 0, r.stderr


def test_chart_values_change_what_they_should(tmp_path):
    out = render("replicaCount=5", "clusterName=prod-eu", "relayURL=https://relay.example.test")
    assert re.search(r"^  replicas: 5$", out, re.M)
    assert 'name: KUBERNETES_CLUSTER_NAME\n              value: "prod-eu"' in out
    p = tmp_path / "r.yaml"
    p.write_text(out)
    r = check(p)
    assert r.returncode == 0, r.stderr


# Each fault, put into the plain manifests, and what the checker says about it.
FAULTS = [
    ("unknown field", ("  replicas: 2\n", "  replicas: 2\n  replica: 2\n"), "unknown field"),
    ("probe path", ("path: /readyz", "path: /ready"), 'the readiness probe asks "/ready"'),
    ("probe port", ("containerPort: 8080", "containerPort: 8081"), "not the health address's 8080"),
    ("scrape port", ('prometheus.io/port: "8080"', 'prometheus.io/port: "9090"'), "prometheus.io/port says 9090"),
    ("broader RBAC", ('verbs: ["list"]', 'verbs: ["list", "watch"]'), "the ClusterRole grants"),
    ("wildcard RBAC", ('resources: ["users", "groups"]', 'resources: ["*"]'), "the ClusterRole grants"),
    ("token as argument", ("        - name: worker\n", "        - name: worker\n          args: [\"--worker-token=x\"]\n"),
     "--worker-token is on the command line"),
    ("token in the manifest",
     ("            - name: WORKER_TOKEN\n              valueFrom:\n                secretKeyRef:\n"
      "                  name: vx-worker\n                  key: worker-token\n",
      "            - name: WORKER_TOKEN\n              value: abc\n"),
     "WORKER_TOKEN must come from a Secret"),
    ("undeclared key", ("key: worker-token", "key: token"), 'reads key "token" of Secret "vx-worker"'),
    ("secret for nobody", ("            - name: POSTGRES_CONNECTION_STRING\n", "            - name: PG_URL\n"),
     "PG_URL comes from a Secret but vx worker up does not read it"),
    ("writable root", ("readOnlyRootFilesystem: true", "readOnlyRootFilesystem: false"), "not read-only"),
    ("escalation", ("allowPrivilegeEscalation: false", "allowPrivilegeEscalation: true"), "privilege escalation"),
    ("capabilities", ('drop: ["ALL"]', 'drop: ["NET_RAW"]'), "capabilities must drop ALL"),
    ("no spreading", ("topologyKey: kubernetes.io/hostname", "topologyKey: topology.kubernetes.io/zone"),
     "not spread across nodes"),
    ("budget misses pods", ("spec:\n  maxUnavailable: 1\n  selector:\n    matchLabels:\n      app.kubernetes.io/name: vx-worker",
                            "spec:\n  maxUnavailable: 1\n  selector:\n    matchLabels:\n      app.kubernetes.io/name: other"),
     "PodDisruptionBudget does not cover"),
]


@pytest.mark.parametrize("name,edit,message", FAULTS, ids=[f[0] for f in FAULTS])
def test_checker_catches(tmp_path, name, edit, message):
    with open(MANIFESTS) as f:
        text = f.read()
    old, new = edit
    assert old in text, f"the fixture for {name} no longer applies"
    p = tmp_path / "faulty.yaml"
    p.write_text(text.replace(old, new, 1))
    r = check(p)
    assert r.returncode != 0 and message in r.stderr, r.stderr
