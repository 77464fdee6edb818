"""`vx completion bash|zsh|fish` run in the real shells: the candidates bash
offers for partial command lines, fish offering the same, zsh parsing and
loading its script."""

import os
import re
import shutil
import subprocess

import pytest

VX = os.environ.get("VX_BIN", "vx")
VX_DEV = os.environ.get("VX_DEV_BIN", "")

# Partial command lines and the candidates completion offers for them.
CASES = [
    ("vx wo", {"worker"}),
    ("vx worker ", {"up", "list"}),
    ("vx kube config u", {"update"}),
    ("vx --run", {"--runtime"}),
    ("vx --runtime ", {"local", "kubernetes"}),
    ("vx --runtime kubernetes worker u", {"up"}),
    ("vx worker up --k8s-runtime d", {"development"}),
    ("vx worker up --k8s-runtime=c", {"cluster"}),
    ("vx worker up --k8s", {"--k8s-runtime", "--k8s-dev-cluster-to-proxy-to", "--k8s-cluster-name"}),
    ("vx worker up --worker-token ", set()),
    ("vx org s", {"set"}),
    ("vx organization set --or", {"--organization", "--org"}),
    ("vx aws-idc ", {"register", "update-role", "access"}),
    ("vx oss handler register --runtime ", set()),
    ("vx oss tg routes ", {"list"}),
    ("vx completion ", {"bash", "zsh", "fish"}),
    ("vx ce", set()),
]


def script(shell, vx=VX):
    r = subprocess.run([vx, "completion", shell], capture_output=True, text=True, timeout=30)
    assert r.returncode == 0, r.stderr
    return r.stdout


@pytest.fixture(scope="module")
def scripts(tmp_path_factory):
    d = tmp_path_factory.mktemp("completion")
    paths = {}
    for shell in ("bash", "zsh", "fish"):
        paths[shell] = d / f"vx.{shell}"
        paths[shell].write_text(script(shell))
    return paths


def bash_words(line):
    """The words bash hands a completion function: split at blanks, and at
    "=" as COMP_WORDBREAKS says; a trailing blank starts an empty word."""
    words = []
    for w in line.split(" "):
        if "=" in w:
            words.extend(p for p in re.split(r"(=)", w) if p != "")
        else:
            words.append(w)
    return words


def bash_candidates(script_path, line, env=None):
    words = bash_words(line)
    quoted = " ".join("'" + w.replace("'", "'\\''") + "'" for w in words)
    prog = (f"source '{script_path}'\n"
            f"COMP_WORDS=({quoted}); COMP_CWORD={len(words) - 1}\n"
            f"COMP_LINE='{line}'; COMP_POINT={len(line)}\n"
            "_vx; printf '%s\\n' \"${COMPREPLY[@]}\"\n")
    r = subprocess.run(["bash", "--norc", "--noprofile", "-c", prog], capture_output=True, text=True, timeout=30,
                       env=env)
    assert r.returncode == 0 and r.stderr == "", r.stderr
    return {c for c in r.stdout.split("\n") if c}


def fish_candidates(script_path, line, env=None):
    r = subprocess.run(["fish", "--no-config", "-c", f"source '{script_path}'; complete -C '{line}'"],
                       capture_output=True, text=True, timeout=30, env=env)
    assert r.returncode == 0 and r.stderr == "", r.stderr
    # When no candidate starts with the word, fish falls back to fuzzy
    # matches of its own; the candidates the script gives are the prefix ones.
    word = line.split(" ")[-1]
    out = {c.split("\t")[0] for c in r.stdout.split("\n") if c}
    out = {c for c in out if c.startswith(word)}
    # fish completes "--flag=va" as a whole word; bash completes the value.
    m = re.search(r"(--[\w-]+=)\S*$", line)
    if m:
        out = {c[len(m.group(1)):] if c.startswith(m.group(1)) else c for c in out}
    return out


@pytest.mark.parametrize("line,expected", CASES)
def test_bash_candidates(scripts, line, expected):
    assert bash_candidates(scripts["bash"], line) == expected


@pytest.mark.skipif(shutil.which("fish") is None, reason="fish is not installed")
@pytest.mark.parametrize("line,expected", CASES)
def test_fish_gives_the_same_candidates(scripts, line, expected):
    assert fish_candidates(scripts["fish"], line) == expected


def test_bash_completes_file_names_for_path_flags(tmp_path):
    if not VX_DEV or not os.path.exists(VX_DEV):
        pytest.skip("needs the development build (vx-dev)")
    (tmp_path / "cert.pem").write_text("")
    p = tmp_path / "vx.bash"
    p.write_text(script("bash", VX_DEV))
    os.chdir(tmp_path)
    assert bash_candidates(p, "vx cert issue --save-cert ce") == {"cert.pem"}
    # The development build lists cert but still leaves the hidden service-account out.
    assert bash_candidates(p, "vx ce") == {"cert"}
    assert bash_candidates(p, "vx servi") == set()


@pytest.mark.skipif(shutil.which("zsh") is None, reason="zsh is not installed")
def test_zsh_parses_and_loads_its_script(scripts):
    r = subprocess.run(["zsh", "-n", str(scripts["zsh"])], capture_output=True, text=True, timeout=30)
    assert r.returncode == 0, r.stderr
    # Loaded under compinit, the walk over the words works in zsh as in bash.
    prog = (f"autoload -Uz compinit && compinit -u -D && source '{scripts['zsh']}' && "
            "_vx_walk --runtime kubernetes org set && print -r -- \"$_vx_path $_vx_skip\" && "
            "_vx_walk worker up --k8s-runtime && print -r -- \"$_vx_path $_vx_skip\" && "
            "_vx_commands kube describe")
    r = subprocess.run(["zsh", "-f", "-c", prog], capture_output=True, text=True, timeout=30)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert lines[0] == "organization set 0"
    assert lines[1] == "worker up 1"
    assert "cluster:The organization's Kubernetes clusters" in lines[2:]
    assert any(l.startswith("config:Manage kubeconfig files") for l in lines)


@pytest.mark.skipif(shutil.which("fish") is None, reason="fish is not installed")
def test_fish_parses_its_script(scripts):
    r = subprocess.run(["fish", "--no-execute", str(scripts["fish"])], capture_output=True, text=True, timeout=30)
    assert r.returncode == 0, r.stderr


def test_unknown_shell_is_an_error():
    r = subprocess.run([VX, "completion", "tcsh"], capture_output=True, text=True, timeout=30)
    assert r.returncode == 1
    assert 'unsupported shell "tcsh"' in r.stderr
    assert r.stdout == ""


# Values vx knows offline: organizations of the configuration file, contexts
# of the kubeconfig, the --output formats.
DYNAMIC_CASES = [
    ("vx org set --org ", {"acme", "globex"}),
    ("vx organization set --organization=g", {"globex"}),
    ("vx kube ctx ", {"vx:prod:Admin", "vx:prod:ReadOnly", "mine"}),
    ("vx kube ctx vx:p", {"vx:prod:Admin", "vx:prod:ReadOnly"}),
    ("vx worker list -o ", {"json", "yaml", "name"}),
    ("vx status --output ", {"json", "yaml"}),
]


@pytest.fixture
def user_env(tmp_path):
    home = tmp_path / "home"
    (home / ".velmora-cloud").mkdir(parents=True)
    (home / ".velmora-cloud" / "config").write_text(
        'current_context = "acme"\n\n[context]\n  [context.acme]\n    org = "acme"\n'
        '  [context.globex]\n    org = "globex"\n')
    (home / ".kube").mkdir()
    contexts = "".join(f"- name: {n}\n  context:\n    cluster: c\n    user: u\n"
                       for n in ("mine", "vx:prod:ReadOnly", "vx:prod:Admin"))
    (home / ".kube" / "config").write_text("clusters:\n- name: c\n  cluster:\n    server: https://c\n"
                                           "users:\n- name: u\n  user:\n    token: t\ncontexts:\n" + contexts)
    env = {k: v for k, v in os.environ.items() if k not in ("KUBECONFIG", "VELMORA_CLOUD_CONFIG_FILE")}
    env["HOME"] = str(home)
    # The scripts run `vx`, as the user typed it.
    env["PATH"] = os.path.dirname(os.path.abspath(VX)) + os.pathsep + env.get("PATH", "")
    return env


@pytest.mark.parametrize("line,expected", DYNAMIC_CASES)
def test_bash_completes_what_vx_knows_offline(scripts, user_env, line, expected):
    assert bash_candidates(scripts["bash"], line, env=user_env) == expected


@pytest.mark.skipif(shutil.which("fish") is None, reason="fish is not installed")
@pytest.mark.parametrize("line,expected", DYNAMIC_CASES)
def test_fish_completes_what_vx_knows_offline(scripts, user_env, line, expected):
    assert fish_candidates(scripts["fish"], line, env=user_env) == expected


@pytest.mark.skipif(shutil.which("zsh") is None, reason="zsh is not installed")
def test_zsh_completes_what_vx_knows_offline(scripts, user_env):
    prog = (f"autoload -Uz compinit && compinit -u -D && source '{scripts['zsh']}' && "
            "_vx_values 'organization set' --org && print -- --- && _vx_commands 'kube ctx' && print -- --- && "
            "_vx_values 'worker list' -o")
    r = subprocess.run(["zsh", "-f", "-c", prog], capture_output=True, text=True, timeout=30, env=user_env)
    assert r.returncode == 0, r.stderr
    orgs, contexts, formats = (set(part.split()) for part in r.stdout.split("---"))
    assert orgs == {"acme", "globex"}
    assert contexts == {"mine", "vx:prod:ReadOnly", "vx:prod:Admin"}
    assert formats == {"json", "yaml", "name"}
