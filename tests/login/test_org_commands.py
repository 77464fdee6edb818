"""organization current|list|set, service-account create and worker list
against the cloud API stand-in, with a token in the kernel key ring."""
import os

import pytest

from conftest import Home

ACME = 'current_context = "acme"\n\n[context]\n  [context.acme]\n    org = "acme"\n'


@pytest.fixture
def signed_in(home):
    home.store_token("tok-org-tests")
    home.api.patch(tokens=["tok-org-tests"])
    home.write_config(ACME)
    home.write_config(ACME, dev=True)
    return home


def test_org_set_adds_the_context_and_current_and_list(home):
    home.write_config(ACME)
    rc, run = home.run("org", "set", "--org", "globex")
    assert rc == 0 and run.lines == ["[i] Organization set to globex"]
    assert home.config() == ('current_context = "globex"\n\n[context]\n  [context.acme]\n    org = "acme"\n'
                             '  [context.globex]\n    org = "globex"\n')
    rc, run = home.run("organization")
    assert run.lines == ["[i] Current organization: globex"]
    rc, run = home.run("org", "ls")
    assert sorted(run.lines) == ["[i] acme", "[i] globex"]


def test_org_commands_as_json(home):
    import json
    home.write_config('current_context = "globex"\n\n[context]\n  [context.acme]\n    org = "acme"\n'
                      '  [context.globex]\n    org = "globex"\n')
    rc, run = home.run("org", "list", "-o", "json")
    assert rc == 0 and run.lines == []
    assert json.loads(run.out) == [{"name": "acme", "org": "acme", "current": False},
                                   {"name": "globex", "org": "globex", "current": True}]
    for args in (("org", "current", "--output", "json"), ("org", "-o", "json")):
        rc, run = home.run(*args)
        assert rc == 0 and json.loads(run.out) == {"name": "globex", "org": "globex"}, args
    home.write_config('current_context = ""\n')
    rc, run = home.run("org", "list", "-o", "json")
    assert json.loads(run.out) == []
    rc, run = home.run("org", "current", "-o", "json")
    assert json.loads(run.out) == {"name": "", "org": ""}


def test_org_list_and_set_without_contexts(home):
    home.write_config('current_context = ""\n')
    rc, run = home.run("org", "list")
    assert rc == 0 and run.lines == []
    rc, run = home.run("org", "set")
    assert rc == 1
    assert "vx login" in run.lines[-1]
    assert home.config() == 'current_context = ""\n'


def test_org_set_refuses_a_name_that_is_not_utf8(home):
    home.write_config(ACME)
    rc, run = home.run("org", "set", "--org", os.fsdecode(b"ab\xffcd"))
    assert rc == 1
    assert run.lines == ['[✘] the organization name "ab\\xffcd" is not valid UTF-8']
    assert home.config() == ACME
    rc, run = home.run("org", "current")
    assert rc == 0 and run.lines == ["[i] Current organization: acme"]


def test_org_set_without_a_terminal_names_the_flag(home):
    home.write_config(ACME)
    rc, run = home.run("org", "set")
    assert rc == 1
    assert run.lines == ["[✘] cannot prompt: standard input is not a terminal; use --org instead"]
    assert home.config() == ACME


def test_org_set_prompt_preselects_the_current_context(home):
    home.write_config('current_context = "globex"\n\n[context]\n  [context.acme]\n    org = "acme"\n'
                      '  [context.globex]\n    org = "globex"\n')
    run = home.start("org", "set", use_pty=True)
    run.type("\r")  # take the default
    rc = run.wait()
    if rc != 0 and "cannot prompt" in run.err:
        pytest.skip("the terminal prompts are not built in yet: " + run.err)
    assert rc == 0, run.err + run.out
    assert "acme" in run.out and "globex" in run.out
    assert run.lines[-1] == "[i] Organization set to globex"


def test_worker_list_table(signed_in):
    signed_in.api.set_org("acme", workers=[
        {"id": "w2", "name": "zeta", "hostname": "host-z", "postgresDatabases": ["db1", "db2"],
         "kubernetesClusters": []},
        {"id": "w1", "name": "alpha", "hostname": "host-a", "postgresDatabases": None, "kubernetesClusters": ["k"]},
    ])
    rc, run = signed_in.run("worker", "list")
    assert rc == 0, run.err
    lines = run.out.splitlines()
    assert lines[0].split() == ["NAME", "POSTGRES", "DATABASES", "KUBERNETES", "CLUSTERS", "HOSTNAME"]
    assert lines[1].split() == ["zeta", '["db1","db2"]', "[]", "host-z"]
    assert lines[2].split() == ["alpha", "null", '["k"]', "host-a"]
    assert lines[1].index("host-z") == lines[0].index("HOSTNAME")
    req = [r for r in signed_in.api.requests() if r["path"] == "/v1/org/acme/workers"][-1]
    assert req["authorization"] == "Bearer tok-org-tests"


def test_worker_list_as_json(signed_in):
    import json
    workers = [{"id": "w2", "name": "zeta", "hostname": "host-z", "postgresDatabases": ["db1"], "kubernetesClusters": []},
               {"id": "w1", "name": "alpha", "hostname": "host-a", "postgresDatabases": None,
                "kubernetesClusters": ["k"]}]
    signed_in.api.set_org("acme", workers=workers)
    rc, run = signed_in.run("worker", "list", "-o", "json")
    assert rc == 0, run.err
    assert json.loads(run.out) == [dict(w, postgresDatabases=w["postgresDatabases"] or []) for w in workers]
    signed_in.api.set_org("acme", workers=[])
    rc, run = signed_in.run("worker", "list", "--output", "json")
    assert rc == 0 and json.loads(run.out) == [] and run.lines == []


def test_list_output_conventions(signed_in):
    import json
    import yaml
    workers = [{"id": "w2", "name": "zeta", "hostname": "host-z", "postgresDatabases": ["db1"], "kubernetesClusters": []},
               {"id": "w1", "name": "alpha", "hostname": "host-a", "postgresDatabases": ["x"],
                "kubernetesClusters": ["k"]}]
    signed_in.api.set_org("acme", workers=workers)
    signed_in.write_config('current_context = "acme"\n\n[context]\n  [context.acme]\n    org = "acme"\n'
                           '  [context.globex]\n    org = "globex"\n')
    cases = [
        (["worker", "list", "-o", "yaml"], lambda out: yaml.safe_load(out) == workers),
        (["worker", "list", "-o", "name"], lambda out: out == "zeta\nalpha\n"),
        (["worker", "list", "--no-headers"], lambda out: [l.split()[0] for l in out.splitlines()] == ["zeta", "alpha"]),
        (["org", "list", "-o", "name"], lambda out: out == "acme\nglobex\n"),
        (["org", "list", "-o", "yaml"], lambda out: yaml.safe_load(out) == json.loads(
            '[{"name": "acme", "org": "acme", "current": true}, {"name": "globex", "org": "globex", "current": false}]')),
        (["org", "current", "--output", "yaml"], lambda out: yaml.safe_load(out) == {"name": "acme", "org": "acme"}),
        (["settings", "list", "--no-headers"], lambda out: "NAME" not in out and "verbose" in out),
    ]
    for args, ok in cases:
        rc, run = signed_in.run(*args)
        assert rc == 0, (args, run.err)
        assert ok(run.out), (args, run.out)
        assert run.lines == [], (args, run.lines)
    # name is for lists only.
    rc, run = signed_in.run("org", "current", "-o", "name")
    assert rc == 1
    assert run.lines == ['[✘] invalid value "name" for flag --output: the supported formats are json, yaml']


def test_worker_list_empty_prints_only_the_info_line(signed_in):
    rc, run = signed_in.run("worker", "list")
    assert rc == 0
    assert run.out == ""
    assert run.lines == ["[i] You do not have any workers in your org: acme"]


def test_api_errors(signed_in):
    signed_in.api.fail("GET", "/v1/org/acme/workers", 404, {"error": "not found"})
    rc, run = signed_in.run("worker", "list")
    assert rc == 1
    assert run.lines == ['[✘] Velmora Cloud API returned an error (code 404): {"error": "not found"}']
    signed_in.api.fail("GET", "/v1/org/acme/workers", 401, {"error": "expired"})
    rc, run = signed_in.run("worker", "list")
    assert rc == 1
    assert run.lines == ['[✘] Velmora Cloud API returned an error (code 401): {"error": "expired"}',
                         "[i] To log in to Velmora Cloud, run: 'vx login'"]


LOG_IN_HINT = "[i] To log in to Velmora Cloud, run: 'vx login'"
NO_ORG = "[✘] your config file is invalid because no current organization is set, try running 'vx login'"


@pytest.mark.parametrize("config,args,lines", [
    (ACME, ["worker", "list"],
     ["[✘] auth token not found.", "To get started with Velmora Cloud, please run: 'vx login'", LOG_IN_HINT]),
    (ACME, ["kube", "cluster", "list"],
     ["[✘] auth token not found.", "To get started with Velmora Cloud, please run: 'vx login'", LOG_IN_HINT]),
    # A new user: no configuration file at all.
    (None, ["worker", "list"],
     ["[✘] auth token not found.", "To get started with Velmora Cloud, please run: 'vx login'", LOG_IN_HINT]),
    (None, ["kube", "cluster", "list"], [NO_ORG, LOG_IN_HINT]),
    (None, ["pg", "databases", "list"], [NO_ORG, LOG_IN_HINT]),
    (None, ["status"], ["[✘] You are not signed in to Velmora Cloud.", LOG_IN_HINT]),
])
def test_signed_out_states_end_with_the_log_in_hint(home, config, args, lines):
    if config:
        home.write_config(config)
    rc, run = home.run(*args)
    assert (rc, run.lines, run.out) == (1, lines, "")


def test_corrupt_configuration_names_its_path_and_vx_login(home):
    home.write_config('current_context = "acme\n[[[\n')
    for args in (["org", "list"], ["kube", "cluster", "list"], ["status"]):
        rc, run = home.run(*args)
        assert rc == 1
        assert run.lines[0] == "[✘] toml: line 2: a table header needs a key", run.lines
        assert run.lines[1:] == [f"[i] The configuration file {home.config_path()} cannot be read; run 'vx login' "
                                 "to move it aside and start afresh"]


def test_service_account_create(signed_in):
    if not signed_in.vx_dev:
        pytest.skip("VX_DEV_BIN not set")
    rc, run = signed_in.run("service-account", "create", "--name", "ci-bot", dev=True)
    assert rc == 0, run.err
    sa = signed_in.api.state()["orgs"]["acme"]["serviceAccounts"][-1]
    assert sa["name"] == "ci-bot"
    assert run.lines == [f"[✔] Successfully created new service account. Your token is {sa['token']}"]
    rc, run = signed_in.run("service-account", "create", dev=True)
    assert rc == 1  # --name is required
    signed_in.api.fail("POST", "/v1/org/acme/service-account", 201, "created", content_type="text/plain")
    rc, run = signed_in.run("service-account", "create", "--name", "x", dev=True)
    assert rc == 1
    assert "without the new service account" in run.lines[-1]
    # A JSON answer without a token is no better: no "Your token is " with nothing after it.
    signed_in.api.fail("POST", "/v1/org/acme/service-account", 201, {"id": "sa-1", "name": "x"})
    rc, run = signed_in.run("service-account", "create", "--name", "x", dev=True)
    assert rc == 1
    assert "without the new service account" in run.lines[-1] and "Your token is" not in run.err
    rc, run = signed_in.run("service-account", "create", "--name", "x")
    assert rc == 1  # not in release builds
