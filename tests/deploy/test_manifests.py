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
    assert "kind: ClusterRole\n" in out and "automountServiceAccountToken: true" in out
    p = tmp_path / "r.yaml"
    p.write_text(out)
    r = check(p)
    assert r.returncode == 0, r.stderr


# A render of the chart that relays this cluster, with RBAC.
CLUSTER = ("clusterName=prod-eu",)

# Each fault, put into the plain manifests (or into a render with the given
# values), and what the checker says about it.
FAULTS = [
    ("unknown field", ("  replicas: 2\n", "  replicas: 2\n  replica: 2\n"), "unknown field"),
    ("probe path", ("path: /readyz", "path: /ready"), 'the readiness probe asks "/ready"'),
    ("probe port", ("containerPort: 8080", "containerPort: 8081"), "not the health address's 8080"),
    ("scrape port", ('prometheus.io/port: "8080"', 'prometheus.io/port: "9090"'), "prometheus.io/port says 9090"),
    ("broader RBAC", ('verbs: ["list"]', 'verbs: ["list", "watch"]'), "the ClusterRole grants", CLUSTER),
    ("wildcard RBAC", ('resources: ["users", "groups"]', 'resources: ["*"]'), "the ClusterRole grants", CLUSTER),
    ("token without a cluster", ("      automountServiceAccountToken: false\n", "      automountServiceAccountToken: true\n"),
     "the service account token is mounted although the worker relays no cluster"),
    ("cluster without RBAC", ("kind: ClusterRole\n", "kind: ClusterRoleX\n"), "unexpected object", CLUSTER),
    ("cluster-scoped name", ("name: vx-worker-vx-worker\n", "name: vx-worker\n", "every"),
     'the cluster-scoped name "vx-worker" does not start with the namespace', CLUSTER),
    ("no time to drain", ("terminationGracePeriodSeconds: 45", "terminationGracePeriodSeconds: 30"),
     "leaves no time after the worker's shutdown timeout of 40s"),
    ("service misses the port", ("      targetPort: health\n", "      targetPort: 9090\n"),
     "not the health address's 8080"),
    ("monitor scrapes elsewhere", ("      path: /metrics\n      interval", "      path: /stats\n      interval"),
     'the ServiceMonitor scrapes "/stats"', ("serviceMonitor.enabled=true",)),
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


@pytest.mark.parametrize("name,edit,message,values", [f if len(f) == 4 else (*f, None) for f in FAULTS],
                         ids=[f[0] for f in FAULTS])
def test_checker_catches(tmp_path, name, edit, message, values):
    if values is None:
        with open(MANIFESTS) as f:
            text = f.read()
    else:
        text = render(*values)
        ok = tmp_path / "ok.yaml"
        ok.write_text(text)
        r = check(ok)
        assert r.returncode == 0, r.stderr
    old, new, *every = edit
    assert old in text, f"the fixture for {name} no longer applies"
    p = tmp_path / "faulty.yaml"
    p.write_text(text.replace(old, new, -1 if every else 1))
    r = check(p)
    assert r.returncode != 0 and message in r.stderr, r.stderr


def test_default_values_grant_nothing_in_the_cluster():
    """No cluster offered: no RBAC objects and no token in the pods."""
    out = render()
    assert "ClusterRole" not in out
    assert "automountServiceAccountToken: true" not in out
    assert "impersonate" not in out
    out = render("rbac.create=true")
    assert "kind: ClusterRole\n" in out and "automountServiceAccountToken: true" in out


# Values that must be refused before anything reaches the API server.
BAD_VALUES = [
    ("a key at the top level", "disk=ssd", "additional properties 'disk' not allowed"),
    ("nodeSelector under image", "image.nodeSelector.disk=ssd", "additional properties 'nodeSelector' not allowed"),
    ("nodeSelector one level too deep", "nodeSelector.disk.type=ssd", "/nodeSelector/disk"),
    ("empty Secret key", "secret.postgresKey=", "/secret/postgresKey"),
    ("port out of range", "healthPort=70000", "/healthPort"),
    ("shutdown timeout as text", "shutdownTimeout=soon", "/shutdownTimeout"),
    ("pull secret without a name", "imagePullSecrets[0].nam=regcred", "/imagePullSecrets/0"),
    ("relay URL without a scheme", "relayURL=relay.example.test", "/relayURL"),
]


@pytest.mark.parametrize("name,value,message", BAD_VALUES, ids=[b[0] for b in BAD_VALUES])
def test_schema_refuses_values(name, value, message):
    r = subprocess.run([CHECKER, "render", CHART, value], capture_output=True, text=True, timeout=60)
    assert r.returncode != 0 and message in r.stderr, r.stderr
