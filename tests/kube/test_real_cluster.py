"""The chart, the plain manifests and the worker's Kubernetes relay against a
real API server (kube-apiserver and etcd from real_cluster.py), with helm
and kubectl: server-side dry runs, installs, RBAC as the worker's service
account sees it, and relayed requests that act as the signed-in user."""

import os
import shutil
import subprocess
import threading

import pytest

import real_cluster
from kube_peers import RELAY_BIN, KubeRelay, Worker, can_unshare, in_cluster_prefix, worker_command

REPO = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CHART = os.path.join(REPO, "deploy", "helm", "vx-worker")
MANIFESTS = os.path.join(REPO, "deploy", "kubernetes", "vx-worker.yaml")
SECRET = os.path.join(REPO, "deploy", "kubernetes", "secret.example.yaml")
HELM = os.path.join(REPO, "tests", "deploy", "helm", "bin", "helm")

pytestmark = pytest.mark.skipif(not real_cluster.available() or not os.path.exists(HELM),
                                reason="needs kube-apiserver, etcd and helm (scripts/setup-peers.sh) and kubectl")

# The minimal shape of the Prometheus operator's ServiceMonitor type, so
# that the API server accepts the chart's optional ServiceMonitor.
SERVICE_MONITOR_CRD = """apiVersion: apiextensions.k8s.io/v1
kind: CustomResourceDefinition
metadata:
  name: servicemonitors.monitoring.coreos.com
spec:
  group: monitoring.coreos.com
  names: {kind: ServiceMonitor, listKind: ServiceMonitorList, plural: servicemonitors, singular: servicemonitor}
  scope: Namespaced
  versions:
    - name: v1
      served: true
      storage: true
      schema:
        openAPIV3Schema:
          type: object
          x-kubernetes-preserve-unknown-fields: true
"""


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    c = real_cluster.RealCluster(str(tmp_path_factory.mktemp("cluster")))
    yield c
    c.close()


def helm(cluster, *args, timeout=120):
    home = os.path.join(cluster.dir, "helm")
    env = dict(os.environ, HELM_CACHE_HOME=home + "/cache", HELM_CONFIG_HOME=home + "/config",
               HELM_DATA_HOME=home + "/data")
    return subprocess.run([HELM, "--kubeconfig", cluster.kubeconfig, *args], capture_output=True, text=True,
                          timeout=timeout, env=env)


def namespace(cluster, name):
    if cluster.kubectl("get", "ns", name).returncode != 0:
        cluster.must("create", "namespace", name)


def test_plain_manifests_pass_a_server_dry_run(cluster):
    namespace(cluster, "vx-worker")
    out = cluster.must("apply", "--dry-run=server", "-f", SECRET, "-f", MANIFESTS)
    assert "deployment.apps/vx-worker created (server dry run)" in out, out


# Every value a platform engineer sets, at once.
NON_DEFAULT = [
    "clusterName=prod-eu", "replicaCount=3", "relayURL=https://relay.example.test", "healthPort=9090",
    "shutdownTimeout=20", "nodeSelector.disk=ssd", "tolerations[0].key=dedicated",
    "tolerations[0].operator=Equal", "tolerations[0].value=vx", "tolerations[0].effect=NoSchedule",
    "affinity.nodeAffinity.requiredDuringSchedulingIgnoredDuringExecution.nodeSelectorTerms[0]"
    ".matchExpressions[0].key=kubernetes.io/arch",
    "affinity.nodeAffinity.requiredDuringSchedulingIgnoredDuringExecution.nodeSelectorTerms[0]"
    ".matchExpressions[0].operator=In",
    "affinity.nodeAffinity.requiredDuringSchedulingIgnoredDuringExecution.nodeSelectorTerms[0]"
    ".matchExpressions[0].values[0]=amd64",
    "podAnnotations.team=data", "podLabels.tier=access", "extraEnv[0].name=VX_LOG", "extraEnv[0].value=debug",
    "envFrom[0].configMapRef.name=vx-extra", "extraVolumes[0].name=db-ca", "extraVolumes[0].configMap.name=db-ca",
    "extraVolumeMounts[0].name=db-ca", "extraVolumeMounts[0].mountPath=/etc/vx/db-ca",
    "extraVolumeMounts[0].readOnly=true", "imagePullSecrets[0].name=regcred", "priorityClassName=vx-high",
    "serviceAccount.annotations.iam\\.example\\.com/role=vx", "serviceMonitor.enabled=true",
    "serviceMonitor.labels.release=prometheus",
]


def test_a_non_default_render_passes_a_server_dry_run(cluster, tmp_path):
    namespace(cluster, "team")
    cluster.must("apply", "-f", "-", input=SERVICE_MONITOR_CRD)
    cluster.must("wait", "--for=condition=Established", "crd/servicemonitors.monitoring.coreos.com", "--timeout=60s")
    if cluster.kubectl("get", "priorityclass", "vx-high").returncode != 0:
        cluster.must("create", "priorityclass", "vx-high", "--value=1000")
    args = ["template", "edge", CHART, "-n", "team"]
    for v in NON_DEFAULT:
        args += ["--set", v]
    r = helm(cluster, *args)
    assert r.returncode == 0, r.stderr
    rendered = tmp_path / "rendered.yaml"
    rendered.write_text(r.stdout)
    for want in ["kind: ServiceMonitor", "kind: ClusterRole", "priorityClassName: \"vx-high\"", "disk: ssd",
                 "terminationGracePeriodSeconds: 25", "regcred", "mountPath: /etc/vx/db-ca", "configMapRef"]:
        assert want in r.stdout, want
    out = cluster.must("apply", "--dry-run=server", "-f", str(rendered))
    assert "servicemonitor.monitoring.coreos.com/edge-vx-worker created (server dry run)" in out, out
    assert "clusterrole.rbac.authorization.k8s.io/team-edge-vx-worker created (server dry run)" in out, out


def test_lint_is_clean_with_the_defaults(cluster):
    r = helm(cluster, "lint", "--strict", CHART)
    assert r.returncode == 0, r.stdout + r.stderr


# Typos the schema turns into errors, before anything reaches the API server.
TYPOS = [
    ("nodeSelector at the wrong level", "disk=ssd"),
    ("nodeSelector under image", "image.nodeSelector.disk=ssd"),
    ("empty Secret key", "secret.postgresKey="),
    ("misspelt value", "tolerationz[0].key=x"),
]


@pytest.mark.parametrize("name,value", TYPOS, ids=[t[0] for t in TYPOS])
def test_typos_fail_lint_and_install(cluster, name, value):
    r = helm(cluster, "lint", "--strict", CHART, "--set", value)
    assert r.returncode != 0 and "schema" in (r.stdout + r.stderr), r.stdout + r.stderr
    namespace(cluster, "typo")
    r = helm(cluster, "install", "typo", CHART, "-n", "typo", "--set", value)
    assert r.returncode != 0 and "schema" in r.stderr, r.stdout + r.stderr
    assert helm(cluster, "status", "typo", "-n", "typo").returncode != 0


@pytest.fixture(scope="module")
def releases(cluster):
    """One release name in three namespaces: two relay the cluster, one
    (default values) does not."""
    for ns, values in [("edge-a", ["--set", "clusterName=prod"]), ("edge-b", ["--set", "clusterName=prod"]),
                       ("plain", [])]:
        r = helm(cluster, "install", "edge", CHART, "-n", ns, "--create-namespace", *values)
        assert r.returncode == 0, r.stdout + r.stderr
        # The notes say what the account may do.
        assert ("impersonate any user and group" in r.stdout) == bool(values), r.stdout
        assert ("No Kubernetes traffic is relayed" in r.stdout) == (not values), r.stdout
    return {"relays": "edge-a", "also": "edge-b", "plain": "plain"}


def test_one_release_name_in_two_namespaces(cluster, releases):
    names = cluster.must("get", "clusterroles,clusterrolebindings", "-o", "name").split()
    assert "clusterrole.rbac.authorization.k8s.io/edge-a-edge-vx-worker" in names
    assert "clusterrole.rbac.authorization.k8s.io/edge-b-edge-vx-worker" in names
    assert not [n for n in names if n.endswith("/plain-edge-vx-worker")]


def can_i(cluster, ns, *what):
    r = cluster.kubectl("auth", "can-i", *what, f"--as=system:serviceaccount:{ns}:edge-vx-worker")
    return r.stdout.strip()


# (verb and resource, whether the account of a release that relays the cluster may)
RIGHTS = [
    (("list", "namespaces"), True),
    (("impersonate", "users"), True),
    (("impersonate", "groups"), True),
    (("watch", "namespaces"), False),
    (("get", "secrets", "-A"), False),
    (("list", "pods", "-A"), False),
    (("create", "deployments", "-n", "edge-a"), False),
]


@pytest.mark.parametrize("what,relays", RIGHTS, ids=[" ".join(r[0]) for r in RIGHTS])
def test_rbac_of_the_worker_account(cluster, releases, what, relays):
    assert can_i(cluster, releases["relays"], *what) == ("yes" if relays else "no")
    # With default values the account may do nothing at all.
    assert can_i(cluster, releases["plain"], *what) == "no"


def test_default_account_cannot_become_cluster_admin(cluster, releases):
    """The escalation with the account's own token: impersonating
    system:masters. Refused with default values; a release that relays the
    cluster has it by design (the README says so)."""
    for ns, allowed in [(releases["plain"], False), (releases["relays"], True)]:
        token = cluster.token_for(ns, "edge-vx-worker")
        kc = os.path.join(cluster.dir, f"{ns}.kubeconfig")
        with open(kc, "w") as f:
            f.write(cluster.kubeconfig_text(token, "worker"))
        r = cluster.kubectl("--as=x", "--as-group=system:masters", "auth", "can-i", "*", "*", "-A", kubeconfig=kc)
        assert (r.stdout.strip() == "yes") == allowed, (ns, r.stdout, r.stderr)
    deploy = cluster.must("-n", releases["plain"], "get", "deploy", "edge-vx-worker", "-o",
                          "jsonpath={.spec.template.spec.automountServiceAccountToken}")
    assert deploy == "false"


@pytest.mark.skipif(not can_unshare() or not os.path.exists(RELAY_BIN) or worker_command() is None,
                    reason="needs root and mount namespaces (a pod's service account), the test relay and vx")
def test_worker_relays_to_the_real_api_server_as_the_signed_in_user(cluster, releases, tmp_path):
    # What the signed-in user may do: read config maps in team-a, nothing else.
    namespace(cluster, "team-a")
    cluster.must("-n", "team-a", "create", "configmap", "greeting", "--from-literal=text=hello from team-a")
    # (A Role of its own: the aggregated "view" role needs the controller manager.)
    cluster.must("-n", "team-a", "create", "role", "read-config", "--verb=get,list,watch", "--resource=configmaps")
    cluster.must("-n", "team-a", "create", "rolebinding", "readers", "--role=read-config", "--group=team-a-readers")

    sa = tmp_path / "sa"
    sa.mkdir()
    shutil.copy(cluster.ca_file, sa / "ca.crt")
    (sa / "token").write_text(cluster.token_for(releases["relays"], "edge-vx-worker"))
    (sa / "namespace").write_text(releases["relays"])
    relay = KubeRelay(inject=["Impersonate-User: alice@example.com", "Impersonate-Group: team-a-readers"])
    w = Worker(relay, ["--k8s-cluster-name", "prod"],
               env={"KUBERNETES_SERVICE_HOST": "127.0.0.1", "KUBERNETES_SERVICE_PORT": str(cluster.port)},
               prefix=in_cluster_prefix(str(sa)))
    try:
        w.wait_for("starting Kubernetes protocol HTTP listener", timeout=60)
        # The namespaces the worker registered are the cluster's, listed with its account.
        clusters = relay.state()["registrations"][0]["clusters"]
        assert clusters[0]["name"] == "prod"
        listed = set(cluster.must("get", "ns", "-o", "jsonpath={.items[*].metadata.name}").split())
        assert set(clusters[0]["namespaces"]) == listed, (clusters, listed)

        kc = relay.kubeconfig(str(tmp_path / "relay.kubeconfig"))
        kubectl = lambda *a: subprocess.run([real_cluster.KUBECTL, "--kubeconfig", kc, *a], capture_output=True,
                                            text=True, timeout=60)
        r = kubectl("-n", "team-a", "get", "configmap", "greeting", "-o", "jsonpath={.data.text}")
        assert r.returncode == 0 and r.stdout == "hello from team-a", r.stderr + w.log()
        # The API server decided as alice, not as the worker's account.
        r = kubectl("-n", "kube-system", "get", "configmaps")
        assert r.returncode != 0 and 'User "alice@example.com" cannot list resource "configmaps"' in r.stderr, \
            r.stdout + r.stderr
        r = kubectl("get", "namespaces")
        assert r.returncode != 0 and 'User "alice@example.com" cannot list resource "namespaces"' in r.stderr, \
            r.stdout + r.stderr

        # A watch through the worker sees a change made meanwhile.
        watch = subprocess.Popen([real_cluster.KUBECTL, "--kubeconfig", kc, "-n", "team-a", "get", "configmaps",
                                  "--watch", "-o", "name"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        guard = threading.Timer(45, watch.kill)
        guard.start()
        try:
            seen = []
            while "configmap/greeting" not in seen:
                seen.append(watch.stdout.readline().strip())
                assert seen[-1], watch.stderr.read()
            cluster.must("-n", "team-a", "create", "configmap", "later", "--from-literal=text=x")
            while "configmap/later" not in seen:
                seen.append(watch.stdout.readline().strip())
                assert seen[-1], watch.stderr.read()
        finally:
            guard.cancel()
            watch.kill()
            watch.wait()
    finally:
        w.stop()
        relay.close()
