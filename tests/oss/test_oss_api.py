"""`vx oss` against the stand-in deployment API and registry, the Lambda
stand-in and moto's CloudWatch Logs."""
import base64
import json
import time

import pytest

from conftest import aws_env, provider, until


def lines(text):
    return [l for l in text.splitlines() if l.strip()]


# --- configuration ---------------------------------------------------------

def test_config_set_keys_and_unsupported_key(home, deployment):
    home.use_deployment(deployment, api_url=False)
    r = home.run("oss", "config", "set", "api_url", "https://api.example")
    assert r.returncode == 0, r.stderr
    assert 'api_url = "https://api.example"' in home.config()
    r = home.run("oss", "config", "set", "registry_api_url", "x")
    assert r.returncode == 1
    assert "unknown key registry_api_url. supported keys: dashboard_url, api_url" in r.stderr
    r = home.run("oss", "config", "set", "only-one")
    assert r.returncode == 1 and "usage: vx oss config set [key] [value]" in r.stderr


def test_without_any_config_every_api_command_names_the_empty_context(home):
    for args in (["handler", "list"], ["targetgroup", "list"], ["rules", "list"]):
        r = home.run("oss", *args)
        assert r.returncode == 1
        assert "Could not find context '' in Velmora config file" in r.stderr


def test_no_token_asks_to_log_in(home, deployment):
    home.use_deployment(deployment)
    r = home.run("oss", "handler", "list")
    assert r.returncode == 1
    assert "auth token not found.\nTo get started with Velmora, please run: 'vx oss login'" in r.stderr
    assert not deployment.requests


@pytest.mark.parametrize("with_dashboard", [True, False])
def test_401_hint_names_the_dashboard_when_known(home, deployment, with_dashboard):
    if with_dashboard:
        home.use_deployment(deployment)
    else:
        home.write_config(f'current_context = "default"\n[context.default]\ndashboard_url = ""\n'
                          f'api_url = "{deployment.url}"\n')
    home.store_token("expired-token")
    r = home.run("oss", "handler", "list")
    assert r.returncode == 1
    assert 'Velmora API returned an error (code 401): {"error": "unauthorized"}' in r.stderr
    hint = f"To log in to Velmora, run: 'vx oss login {deployment.url}'" if with_dashboard else \
        "To log in to Velmora, run: 'vx oss login'"
    assert hint in r.stderr


def test_exports_are_fetched_when_api_url_is_unset(home, deployment):
    home.use_deployment(deployment, api_url=False)
    home.store_token("good-token")
    r = home.run("oss", "handler", "list")
    assert r.returncode == 0, r.stderr
    assert deployment.seen("GET", "/aws-exports.json")
    assert deployment.seen("GET", "/api/v1/admin/handlers")[0]["headers"]["Authorization"] == "Bearer good-token"


# --- listings ---------------------------------------------------------------

def test_empty_listings_print_the_header_only(home, deployment):
    home.use_deployment(deployment)
    home.store_token("good-token")
    for args, header, stream in ((["handler", "list"], "ID", "stderr"),
                                 (["targetgroup", "list"], "ID", "stderr"),
                                 (["rules", "list"], "ID", "stdout")):
        r = home.run("oss", *args)
        assert r.returncode == 0, r.stderr
        out = getattr(r, stream)
        assert len(lines(out)) == 1 and lines(out)[0].startswith(header), (args, out)
    deployment.groups["g"] = {"id": "g", "from": {"publisher": "p", "name": "n", "version": "1", "kind": "K"}}
    r = home.run("oss", "targetgroup", "routes", "list", "--target-group-id", "g")
    assert r.returncode == 0, r.stderr
    assert lines(r.stderr) == ["TARGET GROUP     HANDLER     KIND      PRIORITY     VALID     DIAGNOSTICS"]


def test_target_group_list_cells_and_rules_lookup_query(home, deployment):
    home.use_deployment(deployment)
    home.store_token("good-token")
    deployment.groups["aws"] = {"id": "aws", "from": {"publisher": "example", "name": "aws", "version": "1.0.0",
                                                      "kind": "Account"}}
    r = home.run("oss", "targetgroup", "list")
    assert r.returncode == 0, r.stderr
    assert "example/aws@1.0.0/Account" in lines(r.stderr)[1]
    deployment.lookup = [{"accessRule": {"id": "rul_1", "name": "Admins"}}]
    r = home.run("oss", "rules", "lookup", "-v", "account=123456789012", "--value", "role.label=Admin", "-v", "junk")
    assert r.returncode == 0, r.stderr
    assert "rul_1" in r.stdout and "Admins" in r.stdout
    q = deployment.seen("GET", "/api/v1/access-rules/lookup")[-1]["query"]
    assert q == {"type": ["velmora/aws-sso"], "permissionSetArn.label": ["Admin"], "accountId": ["123456789012"]}
    deployment.lookup = []
    r = home.run("oss", "rules", "lookup")
    assert r.returncode == 1 and "(code 404)" in r.stderr
    q = deployment.seen("GET", "/api/v1/access-rules/lookup")[-1]["query"]
    assert q["permissionSetArn.label"] == [""] and q["accountId"] == [""]


def test_handler_register_diagnostics_and_delete(home, deployment):
    home.use_deployment(deployment)
    home.store_token("good-token")
    r = home.run("oss", "handler", "register", "--id", "h1", "--aws-region", "eu-west-1", "--aws-account", "123")
    assert r.returncode == 0, r.stderr
    assert "Successfully registered handler 'h1' with Velmora" in r.stderr
    assert deployment.handlers["h1"]["awsRegion"] == "eu-west-1"
    r = home.run("oss", "handler", "diagnostics", "--id", "h1")
    assert r.returncode == 0, r.stderr
    out = lines(r.stderr)
    assert out[0] == "Handler" and out[1].startswith("ID") and out[2].startswith("h1")
    assert out[3] == "Diagnostics" and out[4].startswith("LEVEL") and len(out) == 5
    # Without a terminal the handler cannot be chosen: the error names the flag.
    r = home.run("oss", "handler", "delete")
    assert r.returncode == 1
    assert "cannot prompt: standard input is not a terminal; use --id instead" in r.stderr
    r = home.run("oss", "handler", "delete", "--id", "h1")
    assert r.returncode == 0 and "Deleted handler h1" in r.stderr
    assert "h1" not in deployment.handlers


def test_lists_as_json(home, deployment, registry):
    home.use_deployment(deployment)
    home.store_token("good-token")
    r = home.run("oss", "handler", "register", "--id", "h1", "--aws-region", "eu-west-1", "--aws-account", "123")
    assert r.returncode == 0, r.stderr
    deployment.groups["aws"] = {"id": "aws", "from": {"publisher": "example", "name": "aws", "version": "1.0.0",
                                                      "kind": "Account"}}
    deployment.lookup = [{"accessRule": {"id": "rul_1", "name": "Admins"}}]
    registry.providers = [provider("example", "aws", "1.0.0", targets=("Group", "Account"))]

    def doc(*args, env=None):
        r = home.run("oss", *args, "-o", "json", env=env)
        assert r.returncode == 0, r.stderr
        assert "ID" not in r.stderr  # no table besides the document
        return json.loads(r.stdout)
    [h] = doc("handler", "list")
    assert (h["id"], h["awsAccount"], h["awsRegion"], h["runtime"]) == ("h1", "123", "eu-west-1", "aws-lambda")
    assert set(h) == {"id", "runtime", "functionArn", "awsAccount", "awsRegion", "healthy", "diagnostics"}
    [g] = doc("targetgroup", "list")
    assert g["id"] == "aws" and g["from"] == {"publisher": "example", "name": "aws", "version": "1.0.0",
                                              "kind": "Account"}
    assert doc("targetgroup", "routes", "list", "--target-group-id", "aws") == []
    assert doc("rules", "list") == []
    [rule] = doc("rules", "lookup", "-v", "account=1")
    assert rule["accessRule"]["id"] == "rul_1" and rule["accessRule"]["name"] == "Admins"
    assert rule["selectableWithOptionValues"] == []
    providers = doc("provider", "list", env={"VELMORA_PROVIDER_REGISTRY_URL": registry.url + "/"})
    assert providers == [{"id": "example/aws@1.0.0", "name": "aws", "publisher": "example", "version": "1.0.0",
                          "kinds": ["Account", "Group"]}]


# --- target groups ----------------------------------------------------------

def test_targetgroup_create_twice_with_and_without_ok_if_exists(home, deployment, registry, ):
    home.use_deployment(deployment)
    home.store_token("good-token")
    registry.providers = [provider("example", "aws", "1.0.0")]
    env = {"VELMORA_PROVIDER_REGISTRY_URL": registry.url}
    args = ["oss", "targetgroup", "create", "--id", "aws", "--provider", "example/aws@1.0.0"]
    r = home.run(*args, env=env)
    assert r.returncode == 0, r.stderr
    assert "Using schema from example/aws@1.0.0, kind Account" in r.stderr
    assert "Successfully created the targetgroup: aws" in r.stderr
    r = home.run(*args, "--ok-if-exists", env=env)
    assert r.returncode == 0, r.stderr
    assert "Targetgroup with that ID already exists: 'aws'" in r.stderr
    r = home.run(*args, env=env)
    assert r.returncode == 1
    assert "Duplicate targetgroup ID provided. Targetgroup with that ID 'aws' already exist" in r.stderr
    r = home.run("oss", "targetgroup", "create", "--id", "x", "--provider", "example/aws@9.9.9", env=env)
    assert r.returncode == 1
    assert 'the Provider Registry returned an error (code 404): {"error": "provider not found"}' in r.stderr


def test_targetgroup_link_and_unlink(home, deployment):
    home.use_deployment(deployment)
    home.store_token("good-token")
    r = home.run("oss", "tg", "link", "--target-group-id", "g", "--handler-id", "h", "--kind", "Account")
    assert r.returncode == 0, r.stderr
    assert "Successfully linked the handler 'h' with target group 'g' using kind: 'Account'" in r.stderr
    assert deployment.seen("POST", "/api/v1/admin/target-groups/g/link")[0]["body"] == \
        {"deploymentId": "h", "kind": "Account", "priority": 100}
    r = home.run("oss", "tg", "unlink", "--target-group-id", "g", "--handler-id", "h", "--kind", "Account")
    assert r.returncode == 0 and "Unlinked handler h from target group g" in r.stderr
    assert deployment.seen("POST", "/api/v1/admin/target-groups/g/unlink")[0]["query"] == \
        {"deploymentId": ["h"], "kind": ["Account"]}


# --- registry ---------------------------------------------------------------

def test_provider_list_kinds_and_prefix(home, registry):
    registry.providers = [provider("example", "aws", "1.0.0", targets=("Account", "Group")),
                          provider("example", "none", "0.1.0", targets=())]
    r = home.run("oss", "provider", "ls", env={"VELMORA_PROVIDER_REGISTRY_URL": registry.url + "/"})
    assert r.returncode == 0, r.stderr
    out = lines(r.stderr)
    assert out[0].split() == ["ID", "NAME", "PUBLISHER", "VERSION", "KINDS"]
    assert out[1].split() == ["example/aws@1.0.0", "aws", "example", "1.0.0", "Account,", "Group"]
    assert out[2].split() == ["example/none@0.1.0", "none", "example", "0.1.0"]
    assert registry.requests[-1]["query"] == {"withDev": ["false"]}


def test_provider_version_choice_is_offered_in_text_order(home, deployment, registry):
    home.use_deployment(deployment)
    home.store_token("good-token")
    registry.providers = [provider("example", "aws", v) for v in ("0.9.0", "0.10.0", "1.0.0")]
    run = home.start_tty("oss", "targetgroup", "create", "--id", "t", env={"VELMORA_PROVIDER_REGISTRY_URL": registry.url})
    run.wait_for("Select a Provider")
    run.type("\r")
    run.wait_for("Select the version of the Provider")
    run.wait_for("0.10.0")
    shown = run.out[run.out.rindex("Select the version of the Provider"):]
    assert shown.index("1.0.0") < shown.index("0.9.0") < shown.index("0.10.0"), shown
    run.type("\r")
    assert run.wait() == 0, run.out
    assert deployment.groups["t"]["from"]["version"] == "1.0.0"


# --- AWS credentials --------------------------------------------------------

def test_help_needs_no_aws_credentials(home):
    for args in (["provider", "deploy", "--help"], ["provider", "destroy", "-h"], ["bootstrap", "--help"]):
        r = home.run("oss", *args)
        assert r.returncode == 0, (args, r.stderr)
        assert "USAGE" in r.stdout + r.stderr
    r = home.run("oss", "provider", "deploy", "help")
    assert r.returncode == 1 and "Failed to load AWS credentials." not in r.stderr
    assert "to see the help of this command, run: 'vx oss provider deploy --help'" in r.stderr
    r = home.run("oss", "provider", "deploy")
    assert r.returncode == 1
    assert "Failed to load AWS credentials." in r.stderr
    assert "Please export valid AWS credentials to run this command." in r.stderr


# --- handlers through Lambda ------------------------------------------------

def test_validate_healthy_unhealthy_and_function_error(home, lambda_standin, moto_url):
    log = "START RequestId: 1\nconfig missing: api_url\nEND RequestId: 1\n"
    standin = lambda_standin({
        "good": {"payload": {"response": {"provider": {"publisher": "example", "name": "aws", "version": "1.0.0"},
                                          "config": {}, "healthy": True, "diagnostics": [],
                                          "schema": {"$id": "i", "$schema": "s", "meta": {}}}}},
        "sick": {"payload": {"response": {"provider": {"publisher": "example", "name": "aws", "version": "1.0.0"},
                                          "healthy": False, "diagnostics": [{"level": "ERROR", "msg": "no role"}],
                                          "schema": {}}}},
        "broken": {"functionError": "Unhandled", "payload": {"errorMessage": "boom"}, "log": log},
    })
    env = aws_env(moto_url, AWS_ENDPOINT_URL_LAMBDA=standin.url)
    base = ["oss", "handler", "validate", "--aws-region", "us-east-1", "--runtime", "aws-lambda"]
    r = home.run(*base, "--id", "good", env=env)
    assert r.returncode == 0, r.stderr
    assert "Provider: example/aws@1.0.0" in r.stderr
    assert 'Provider Schema:\n{"$id":"i","$schema":"s","meta":{}}' in r.stderr
    assert "Deployment is healthy" in r.stderr
    inv = standin.invocations()[-1]
    assert json.loads(inv["payload"]) == {"type": "describe", "data": {}} and inv["logType"] == "Tail"
    r = home.run(*base, "--id", "sick", env=env)
    assert r.returncode == 0, r.stderr
    assert "Deployment Diagnostics" in r.stderr and "no role" in r.stderr and "Deployment is unhealthy" in r.stderr
    r = home.run(*base, "--id", "broken", env=env)
    assert r.returncode == 1
    assert f"lambda execution error: Unhandled: {log}" in r.stderr
    r = home.run(*base[:-2], "--id", "good", "--runtime", "gcp", env=env)
    assert r.returncode == 1 and "unsupported runtime. Supported runtimes are [aws-lambda]" in r.stderr


def test_logs_get_and_watch_print_each_event_once(home, boto, moto_url, reset_moto):
    logs = boto("logs")
    group = "/aws/lambda/h1"
    logs.create_log_group(logGroupName=group)
    logs.create_log_stream(logGroupName=group, logStreamName="s1")
    now = int(time.time() * 1000)
    logs.put_log_events(logGroupName=group, logStreamName="s1", logEvents=[{"timestamp": now - 1000, "message": "old one"}])
    env = aws_env(moto_url)
    r = home.run("oss", "handler", "logs", "get", "--id", "h1", env=env)
    assert r.returncode == 0, r.stderr
    assert "Starting to get logs for Health check lambda, log group id: /aws/lambda/h1" in r.stderr
    assert r.stdout.count("old one") == 1 and "(s1)" in r.stdout
    run = home.start_tty("oss", "handler", "logs", "watch", "--id", "h1", env=env)
    run.wait_for("Starting to watch logs for log group id: /aws/lambda/h1")
    time.sleep(1.5)  # let the watcher take its first look before the new events arrive
    t = int(time.time() * 1000)
    logs.put_log_events(logGroupName=group, logStreamName="s1",
                        logEvents=[{"timestamp": t, "message": "new one"}, {"timestamp": t + 1, "message": "new two"}])
    run.wait_for("new two", timeout=30)
    time.sleep(2.5)  # a few more polls must not repeat them
    run.kill()
    assert run.out.count("new one") == 1 and run.out.count("new two") == 1, run.out
