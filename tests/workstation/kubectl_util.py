"""The real kubectl beside vx: running it on the workstation's kubeconfig
and reading what it sees."""
import contextlib
import json
import os
import shutil
import subprocess
import tempfile
import types

import pytest

from kubeapi import KubeAPI

KUBECTL = "/usr/bin/kubectl"


def clusters(*slugs):
    return [{"id": "id-" + s, "slug": s, "namespaces": ["default"], "status": "online"} for s in slugs]


def kubectl(ws, *args, env=None, check=True, kubeconfig=None):
    """kubectl with the workstation's environment; KUBECONFIG is the home
    file unless `env` or `kubeconfig` say otherwise."""
    if not os.path.exists(KUBECTL):
        pytest.skip("kubectl is not installed at " + KUBECTL)
    e = dict(ws.env, KUBECONFIG=kubeconfig or ws.kubeconfig, **(env or {}))
    r = subprocess.run([KUBECTL, *args], env=e, capture_output=True, text=True, timeout=60)
    if check and r.returncode != 0:
        raise AssertionError("kubectl %s failed:\n%s\n%s" % (" ".join(args), r.stdout, r.stderr))
    return r


def names(doc, kind):
    return [e["name"] for e in doc.get(kind) or []]


def view(ws, kubeconfig=None):
    return json.loads(kubectl(ws, "config", "view", "-o", "json", "--raw", kubeconfig=kubeconfig).stdout)


def _hosts_namespace_works():
    if shutil.which("unshare") is None:
        return False
    return subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0


@contextlib.contextmanager
def vx_cluster(ws, update_args=()):
    """A TLS API server that only accepts certificates of the test CA, as the
    one cluster of the organization, written into the kubeconfig by `vx kube
    config update`. `run(*kubectl_args)` runs kubectl on one of its contexts
    with vx on the PATH."""
    if not os.path.exists(KUBECTL):
        pytest.skip("kubectl is not installed at " + KUBECTL)
    # kubectl must reach https://<slug>.<server-address>. With a private
    # mount namespace a hosts entry names the stand-in; without one the
    # cluster slug and address spell out 127.0.0.1.
    use_hosts = _hosts_namespace_works()
    slug, address_host = ("prod", "k8s.vx.test") if use_hosts else ("127", "0.0.1")
    kube = KubeAPI(ws.ca, sans=["%s.%s" % (slug, address_host), "127.0.0.1"]).start()
    bindir = tempfile.mkdtemp()
    try:
        ws.api.set_state(clusters=clusters(slug))
        ws.run("kube", "config", "update", "--server-address", "%s:%d" % (address_host, kube.port), *update_args)
        os.symlink(ws.vx, os.path.join(bindir, "vx"))
        hosts = os.path.join(bindir, "hosts")
        if use_hosts:
            with open("/etc/hosts") as src, open(hosts, "w") as dst:
                dst.write(src.read() + "\n127.0.0.1 %s.%s\n" % (slug, address_host))

        def run(*args, role="Admin", drop_env=()):
            e = dict(ws.env, KUBECONFIG=ws.kubeconfig, PATH=bindir + os.pathsep + ws.env.get("PATH", "/usr/bin:/bin"))
            for name in drop_env:
                e.pop(name, None)
            kargs = ["--context", "vx:%s:%s" % (slug, role), *args]
            if use_hosts:
                script = 'mount --bind "$0" /etc/hosts && exec "$@"'
                cmd = ["unshare", "-m", "sh", "-c", script, hosts, KUBECTL, *kargs]
            else:
                cmd = [KUBECTL, *kargs]
            return subprocess.run(cmd, env=e, capture_output=True, text=True, timeout=90)

        yield types.SimpleNamespace(kube=kube, slug=slug, run=run)
    finally:
        kube.stop()
        shutil.rmtree(bindir, ignore_errors=True)
