"""Where `vx kube` reads and writes the kubeconfig (--kubeconfig, KUBECONFIG,
links), what its entries carry for kubectl, and writers running at the same
time, always checked through the real kubectl."""
import json
import os
import subprocess
import threading
import time

from kubectl_util import clusters, kubectl, names, view, vx_cluster
from test_kube import USER_KUBECONFIG

OTHER_KUBECONFIG = """\
apiVersion: v1
kind: Config
current-context: other
clusters:
- name: other
  cluster:
    server: https://other.example:6443
users:
- name: other
  user:
    token: other-token
contexts:
- name: other
  context:
    cluster: other
    user: other
"""


def _write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def _read(path):
    with open(path) as f:
        return f.read()


def test_kubeconfig_variable_and_flag_choose_the_file_as_kubectl_does(workstation):
    ws = workstation
    d = os.path.join(ws.home, "kube")
    missing, mine, other = os.path.join(d, "missing"), os.path.join(d, "mine"), os.path.join(d, "other")
    _write(mine, USER_KUBECONFIG)
    _write(other, OTHER_KUBECONFIG)
    listed = os.pathsep.join([missing, mine, other])
    ws.api.set_state(clusters=clusters("prod"))

    # The list: written into its first existing file, read merged by kubectl.
    r = ws.run("kube", "config", "update", env={"KUBECONFIG": listed})
    assert "updated kubeconfig: " + mine in r.stderr
    assert not os.path.exists(missing) and not os.path.exists(ws.kubeconfig)
    assert _read(other) == OTHER_KUBECONFIG
    seen = kubectl(ws, "config", "get-contexts", "-o", "name", kubeconfig=listed).stdout.split()
    assert sorted(seen) == sorted(["mine", "other", "vx:prod:ReadOnly", "vx:prod:Admin"])

    # kube ctx offers the merged contexts and switches in the written file,
    # so that kubectl's merged view has it current.
    r = ws.run("kube", "ctx", "other", env={"KUBECONFIG": listed})
    assert "updated context" in r.stderr
    assert kubectl(ws, "config", "current-context", kubeconfig=listed).stdout.strip() == "other"
    assert _read(other) == OTHER_KUBECONFIG
    ws.run("kube", "ctx", "vx:prod:Admin", env={"KUBECONFIG": listed})
    assert kubectl(ws, "config", "current-context", kubeconfig=listed).stdout.strip() == "vx:prod:Admin"

    # --kubeconfig names the one file, over KUBECONFIG; a new file is made.
    chosen = os.path.join(d, "chosen", "config")
    for cmd in (["kube", "config", "update"], ["kube", "update-kubeconfig"]):
        r = ws.run(*cmd, "--kubeconfig", chosen, env={"KUBECONFIG": listed})
        assert "updated kubeconfig: " + chosen in r.stderr
    ws.run("kube", "ctx", "--kubeconfig", chosen, "vx:prod:ReadOnly", env={"KUBECONFIG": listed})
    assert kubectl(ws, "config", "current-context", kubeconfig=chosen).stdout.strip() == "vx:prod:ReadOnly"
    assert sorted(names(view(ws, kubeconfig=chosen), "contexts")) == ["vx:prod:Admin", "vx:prod:ReadOnly"]
    assert kubectl(ws, "config", "current-context", kubeconfig=listed).stdout.strip() == "vx:prod:Admin"

    # Neither: ~/.kube/config.
    r = ws.run("kube", "config", "update")
    assert "updated kubeconfig: " + ws.kubeconfig in r.stderr
    assert os.path.exists(ws.kubeconfig)


def test_entries_carry_the_endpoints_and_an_install_hint_and_the_update_names_contexts(workstation):
    ws = workstation
    ws.api.set_state(clusters=clusters("prod", "old"))
    r = ws.run("kube", "config", "update")
    assert "[i] added contexts: vx:prod:ReadOnly, vx:prod:Admin, vx:old:ReadOnly, vx:old:Admin" in r.stderr
    ws.api.set_state(clusters=clusters("prod", "new"))
    r = ws.run("kube", "config", "update")
    lines = r.stderr.splitlines()
    assert lines[-4].endswith("updated kubeconfig: " + ws.kubeconfig)
    assert lines[-3:] == ["[i] added contexts: vx:new:ReadOnly, vx:new:Admin",
                          "[i] refreshed contexts: vx:prod:ReadOnly, vx:prod:Admin",
                          "[i] removed contexts: vx:old:Admin, vx:old:ReadOnly"]  # as the file lists them

    # The stand-in is not the built-in API: its address goes into the entries.
    users = {u["name"]: u["user"] for u in view(ws)["users"]}
    for role in ("velmora-readonly", "velmora-admin"):
        exec_ = users["vx:prod:" + role]["exec"]
        assert exec_["env"] == [{"name": "VX_API_URL", "value": ws.api.url}]
        assert "'vx' is on your PATH" in exec_["installHint"]

    # kubectl shows the hint when vx is not on its PATH.
    r = kubectl(ws, "--context", "vx:prod:Admin", "get", "namespaces", check=False,
                env={"PATH": "/nonexistent"})
    assert r.returncode != 0
    assert "'vx' is on your PATH" in r.stderr

    # An endpoint given as a flag is written too.
    plain = os.path.join(ws.home, "plain-kubeconfig")
    env = {k: v for k, v in ws.env.items() if k != "VX_API_URL"}
    subprocess.run([ws.vx, "--api-url", ws.api.url, "kube", "config", "update", "--kubeconfig", plain], env=env,
                   check=True, capture_output=True)
    users = {u["name"]: u["user"] for u in view(ws, kubeconfig=plain)["users"]}
    assert users["vx:prod:velmora-admin"]["exec"]["env"] == [{"name": "VX_API_URL", "value": ws.api.url}]


def test_kubectl_runs_the_plugin_with_the_written_endpoint(workstation):
    """kubectl's environment has no VX_API_URL: the plug-in still reaches
    the stand-in, through the entry's env."""
    ws = workstation
    with vx_cluster(ws) as cluster:
        r = cluster.run("get", "namespaces", "-o", "name", drop_env=("VX_API_URL",))
        assert r.returncode == 0, r.stderr
        assert r.stdout.split() == ["namespace/default", "namespace/kube-system"]


def test_links_into_dotfiles_stay_links(workstation):
    ws = workstation
    dotfiles = os.path.join(ws.home, "dotfiles")
    os.makedirs(dotfiles)
    os.makedirs(os.path.dirname(ws.kubeconfig))
    os.symlink(os.path.join(dotfiles, "kubeconfig"), ws.kubeconfig)  # dangling until written
    ws.api.set_state(clusters=clusters("prod"))
    ws.run("kube", "config", "update")
    assert os.path.islink(ws.kubeconfig)
    assert os.stat(os.path.join(dotfiles, "kubeconfig")).st_mode & 0o777 == 0o700
    ws.run("kube", "ctx", "vx:prod:Admin")
    assert os.path.islink(ws.kubeconfig)
    assert kubectl(ws, "config", "current-context").stdout.strip() == "vx:prod:Admin"


def _set_context_until_done(ws, name, deadline):
    """kubectl gives up at once when the lock is held; a user runs it again."""
    while True:
        r = kubectl(ws, "config", "set-context", name, "--cluster=c-" + name, "--user=u-" + name, check=False)
        if r.returncode == 0:
            return
        assert "config.lock" in r.stderr, r.stderr
        assert time.monotonic() < deadline, r.stderr
        time.sleep(0.01)


def test_concurrent_kubectl_writes_survive_vx_updates(workstation):
    ws = workstation
    _write(ws.kubeconfig, USER_KUBECONFIG)
    ws.api.set_state(clusters=clusters("prod", "dev"))
    deadline = time.monotonic() + 120
    failures = []

    def vx_updates():
        # 20 in all, spread over the time kubectl writes.
        for _ in range(4):
            r = ws.run("kube", "config", "update", check=False)
            if r.returncode != 0:
                failures.append(r.stderr)

    def kubectl_writes():
        # One after the other: concurrent kubectl runs lose each other's
        # entries on their own (each deletes what it did not read).
        for i in range(20):
            _set_context_until_done(ws, "k%02d" % i, deadline)

    threads = [threading.Thread(target=vx_updates) for _ in range(5)] + [threading.Thread(target=kubectl_writes)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures, failures[0]
    # One more update as the last writer: kubectl itself may drop entries it
    # did not see when it read the file.
    ws.run("kube", "config", "update")
    contexts = set(kubectl(ws, "config", "get-contexts", "-o", "name").stdout.split())
    assert {"k%02d" % i for i in range(20)} <= contexts
    assert {"mine", "vx:prod:ReadOnly", "vx:prod:Admin", "vx:dev:ReadOnly", "vx:dev:Admin"} <= contexts
    assert not os.path.exists(ws.kubeconfig + ".lock")


def test_a_slow_service_does_not_cost_a_concurrent_kubectl_write(workstation):
    ws = workstation
    _write(ws.kubeconfig, USER_KUBECONFIG)
    ws.api.set_state(clusters=clusters("prod"))
    ws.api.api.delay("GET", "/v1/org/test-org/resources/kubernetes/clusters", 1.0)
    try:
        proc = subprocess.Popen([ws.vx, "kube", "config", "update"], env=ws.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        time.sleep(0.5)
        kubectl(ws, "config", "set-context", "meanwhile", "--cluster=mine", "--user=me")
        _, err = proc.communicate(timeout=60)
        assert proc.returncode == 0, err
    finally:
        ws.api.api.delay("GET", "/v1/org/test-org/resources/kubernetes/clusters", 0)
    contexts = kubectl(ws, "config", "get-contexts", "-o", "name").stdout.split()
    assert "meanwhile" in contexts and "vx:prod:Admin" in contexts


TESTDATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "pkg", "kubeconfig", "testdata")
KEPT_ANCHORS = {"hand-written-with-comments.yaml": ("context: &staging", "context: *staging"),
                "merge-key.yaml": ("defaults: &defaults", "more: &more")}


def _empty_as_null(v):
    if isinstance(v, dict):
        return {k: _empty_as_null(x) for k, x in v.items()} or None
    if isinstance(v, list):
        return [_empty_as_null(x) for x in v] or None
    return v


def _view_of(ws, path):
    """kubectl's view of a file, an empty list or mapping read as null (vx
    writes an empty exec args or env list as null)."""
    r = kubectl(ws, "config", "view", "-o", "json", "--raw", kubeconfig=path, check=False)
    return _empty_as_null(json.loads(r.stdout)) if r.returncode == 0 else None


def _without_vx_entries(doc):
    for kind in ("clusters", "contexts", "users"):
        doc[kind] = [e for e in doc.get(kind) or [] if not e["name"].startswith("vx:")] or None
    return doc


def test_files_written_by_other_tools_read_the_same_for_kubectl_after_vx_writes_them(workstation):
    """The kubeconfig files of pkg/kubeconfig/testdata (kubectl's, cloud
    CLIs', hand-written ones): what vx writes back for each (<stem>.out.yaml)
    and the file after `vx kube config update` read as the original does."""
    ws = workstation
    ws.api.set_state(clusters=clusters("prod"))
    compared = set()
    for name in sorted(os.listdir(TESTDATA)):
        if name.endswith(".out.yaml"):
            continue
        source = os.path.join(TESTDATA, name)
        written_back = os.path.join(TESTDATA, name.rsplit(".", 1)[0] + ".out.yaml")
        original = _view_of(ws, source)
        _write(ws.kubeconfig, _read(source))
        r = ws.run("kube", "config", "update", check=False)
        if r.returncode != 0:
            # Files without a cluster, user or context are left alone.
            assert "invalid" in r.stderr, (name, r.stderr)
            assert _read(ws.kubeconfig) == _read(source), name
            continue
        if original is None:
            continue
        assert _view_of(ws, written_back) == original, name
        assert _without_vx_entries(_view_of(ws, ws.kubeconfig)) == original, name
        compared.add(name)
        # Anchors and aliases of entries vx leaves alone are still there.
        written = _read(ws.kubeconfig)
        for mark in KEPT_ANCHORS.get(name, ()):
            assert mark in written, (name, mark, written)
    assert {"eks-aws-cli.yaml", "kind-client-certificate.yaml", "minikube-extensions.yaml", "oidc-auth-provider.yaml",
            "exec-every-field.yaml", "hand-written-with-comments.yaml", "json-file.json", "merge-key.yaml",
            "duplicate-keys.yaml"} <= compared


def _users(doc):
    return {u["name"]: u["user"] for u in doc.get("users") or []}


def _servers(doc):
    return {c["name"]: c["cluster"]["server"] for c in doc.get("clusters") or []}


def test_a_refresh_keeps_the_earlier_choices_unless_given_again(workstation):
    ws = workstation
    ws.api.set_state(clusters=clusters("prod"))
    ws.run("kube", "config", "update", "--server-address", "relay.example:9443", "--cache-credentials")
    # Neither flag this time: the server address and the credential cache stay.
    ws.api.set_state(clusters=clusters("prod", "dev"))
    r = ws.run("kube", "config", "update")
    doc = view(ws)
    assert _servers(doc) == {"vx:prod": "https://prod.relay.example:9443", "vx:dev": "https://dev.relay.example:9443"}
    for name, user in _users(doc).items():
        assert "--cache" in user["exec"]["args"], name
    assert r.stderr.splitlines()[-2:] == ["[i] added contexts: vx:dev:ReadOnly, vx:dev:Admin",
                                          "[i] refreshed contexts: vx:prod:ReadOnly, vx:prod:Admin"]
    # Given again, the flags win, and the line says what changed.
    r = ws.run("kube", "config", "update", "--server-address", "k8s.example:8443", "--cache-credentials=false")
    doc = view(ws)
    assert _servers(doc)["vx:prod"] == "https://prod.k8s.example:8443"
    assert all("--cache" not in u["exec"]["args"] for u in _users(doc).values())
    assert r.stderr.splitlines()[-1] == (
        "[i] refreshed contexts: "
        "vx:prod:ReadOnly (server https://prod.relay.example:9443 -> https://prod.k8s.example:8443, credential caching off), "
        "vx:prod:Admin (server https://prod.relay.example:9443 -> https://prod.k8s.example:8443, credential caching off), "
        "vx:dev:ReadOnly (server https://dev.relay.example:9443 -> https://dev.k8s.example:8443, credential caching off), "
        "vx:dev:Admin (server https://dev.relay.example:9443 -> https://dev.k8s.example:8443, credential caching off)")


def test_a_kubeconfig_list_is_changed_where_kubectl_would(workstation):
    ws = workstation
    d = os.path.join(ws.home, "kube")
    first, second = os.path.join(d, "a.yaml"), os.path.join(d, "b.yaml")
    _write(first, OTHER_KUBECONFIG)
    ws.api.set_state(clusters=clusters("prod", "old"))
    ws.run("kube", "config", "update", "--kubeconfig", second)
    listed = os.pathsep.join([first, second])
    # b holds the vx: entries: they are refreshed there, stale ones leave it,
    # and only the new cluster's entries go into the first file.
    ws.api.set_state(clusters=clusters("prod", "new"))
    ws.run("kube", "config", "update", env={"KUBECONFIG": listed})
    a, b = view(ws, kubeconfig=first), view(ws, kubeconfig=second)
    assert sorted(names(a, "contexts")) == ["other", "vx:new:Admin", "vx:new:ReadOnly"]
    assert sorted(names(a, "clusters")) == ["other", "vx:new"]
    assert sorted(names(b, "contexts")) == ["vx:prod:Admin", "vx:prod:ReadOnly"]
    assert sorted(names(b, "users")) == ["vx:prod:velmora-admin", "vx:prod:velmora-readonly"]
    merged = kubectl(ws, "config", "get-contexts", "-o", "name", kubeconfig=listed).stdout.split()
    assert sorted(merged) == ["other", "vx:new:Admin", "vx:new:ReadOnly", "vx:prod:Admin", "vx:prod:ReadOnly"]


def test_files_of_a_list_need_not_each_hold_every_kind_of_entry(workstation):
    ws = workstation
    d = os.path.join(ws.home, "kube")
    only_clusters, the_rest = os.path.join(d, "clusters.yaml"), os.path.join(d, "rest.yaml")
    _write(only_clusters, "apiVersion: v1\nkind: Config\nclusters:\n- name: other\n  cluster:\n"
                          "    server: https://other.example:6443\n")
    _write(the_rest, "apiVersion: v1\nkind: Config\ncurrent-context: other\nusers:\n- name: other\n  user:\n"
                     "    token: t\ncontexts:\n- name: other\n  context:\n    cluster: other\n    user: other\n")
    listed = os.pathsep.join([only_clusters, the_rest])
    assert kubectl(ws, "config", "current-context", kubeconfig=listed).stdout.strip() == "other"
    ws.api.set_state(clusters=clusters("prod"))
    r = ws.run("kube", "config", "update", env={"KUBECONFIG": listed})
    assert "updated kubeconfig: " + only_clusters in r.stderr
    merged = kubectl(ws, "config", "get-contexts", "-o", "name", kubeconfig=listed).stdout.split()
    assert sorted(merged) == ["other", "vx:prod:Admin", "vx:prod:ReadOnly"]
    r = ws.run("kube", "ctx", "vx:prod:Admin", env={"KUBECONFIG": listed})
    assert kubectl(ws, "config", "current-context", kubeconfig=listed).stdout.strip() == "vx:prod:Admin"
