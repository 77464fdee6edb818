"""Provider deployment end to end: moto plays CloudFormation, S3, STS, IAM
and SSM, s3rver the registry's public bucket, the stand-ins the deployment
and registry APIs, and the Lambda stand-in the handler functions."""
import json
import re
import shlex
import threading
import urllib.parse
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

from conftest import aws_env, provider

CONFIG = {"api_url": {"type": "string"}, "region": {"type": "string"}, "token": {"type": "string", "secret": True}}


def template(config_params):
    params = {k: {"Type": "String"} for k in ["VelmoraAWSAccountID", "AssetPath", "BootstrapBucketName", "HandlerID",
                                               *config_params]}
    return json.dumps({
        "Parameters": params,
        "Resources": {"HandlerRole": {"Type": "AWS::IAM::Role", "Properties": {
            "RoleName": {"Ref": "HandlerID"},
            "AssumeRolePolicyDocument": {"Version": "2012-10-17", "Statement": [
                {"Effect": "Allow", "Principal": {"Service": "lambda.amazonaws.com"}, "Action": "sts:AssumeRole"}]}}}},
    })


def publish(s3, pub, name, version, config_params):
    prefix = f"{pub}/{name}/{version}/"
    s3.put_object(Bucket="registry", Key=prefix + "handler.zip", Body=b"PK\x03\x04 handler code")
    s3.put_object(Bucket="registry", Key=prefix + "cloudformation.json", Body=template(config_params).encode())


def unpublish(s3, pub, name, version):
    for f in ("handler.zip", "cloudformation.json"):
        s3.delete_object(Bucket="registry", Key=f"{pub}/{name}/{version}/{f}")


class CfnProxy:
    """CloudFormation through a proxy in front of moto. moto leaves out the
    outputs of stacks made through change sets, so the proxy adds the
    bootstrap stack's AssetsBucket output from the stack's resources; and it
    can report one stack as ROLLBACK_COMPLETE (moto never rolls back)."""

    def __init__(self, moto_url, boto):
        target = moto_url
        outer = self
        self.rollback = None

        class H(BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                req = urllib.request.Request(target + self.path, data=body, method="POST",
                                             headers={k: v for k, v in self.headers.items() if k.lower() != "host"})
                try:
                    with urllib.request.urlopen(req, timeout=30) as r:
                        status, data, ctype = r.status, r.read(), r.headers.get("Content-Type", "text/xml")
                except urllib.error.HTTPError as e:
                    status, data, ctype = e.code, e.read(), e.headers.get("Content-Type", "text/xml")
                if b"DescribeStacks" in body and status == 200:
                    data = outer.patch(data)
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        self.cfn = boto("cloudformation")
        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), H)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def patch(self, data):
        if b"<StackName>velmora-bootstrap</StackName>" in data and b"<OutputKey>AssetsBucket" not in data:
            res = self.cfn.describe_stack_resources(StackName="velmora-bootstrap")["StackResources"]
            bucket = [r.get("PhysicalResourceId") for r in res
                      if r.get("ResourceType") == "AWS::S3::Bucket" and r.get("PhysicalResourceId")]
            if bucket:
                data = re.sub(rb"<Outputs>\s*</Outputs>|<Outputs/>", b"", data)
                out = (b"<Outputs><member><OutputKey>AssetsBucket</OutputKey><OutputValue>" + bucket[0].encode() +
                       b"</OutputValue></member></Outputs>")
                data = re.sub(rb"(<StackStatus>[A-Z_]+</StackStatus>)", lambda m: m.group(1) + out, data, count=1)
        if self.rollback and f"<StackName>{self.rollback}</StackName>".encode() in data:
            data = data.replace(b"<StackStatus>CREATE_COMPLETE</StackStatus>",
                                b"<StackStatus>ROLLBACK_COMPLETE</StackStatus>")
        return data

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@pytest.fixture
def cfn_proxy(moto_url, boto):
    p = CfnProxy(moto_url, boto)
    yield p
    p.close()


@pytest.fixture
def stage(home, deployment, registry, s3rver, moto_url, reset_moto, cfn_proxy):
    home.use_deployment(deployment)
    home.store_token("good-token")
    home.env.update(aws_env(moto_url, VELMORA_PROVIDER_REGISTRY_URL=registry.url,
                            VELMORA_PROVIDER_REGISTRY_S3_URL=s3rver + "/registry",
                            AWS_ENDPOINT_URL_CLOUDFORMATION=cfn_proxy.url))
    return home


def stack_params(cfn, name):
    return {p["ParameterKey"]: p["ParameterValue"] for p in cfn.describe_stacks(StackName=name)["Stacks"][0]["Parameters"]}


def test_bootstrap_needs_confirmation_when_not_interactive(stage, boto):
    r = stage.run("oss", "bootstrap")
    assert r.returncode == 1
    assert "To get started deploying providers, you need to bootstrap this AWS account and region (123456789012:us-east-1)" in r.stderr
    assert "bootstrapping needs a confirmation but the terminal is non-interactive (you can try including a " \
           "'--confirm' flag to resolve this)" in r.stderr
    assert boto("cloudformation").list_stacks()["StackSummaries"] == []


def test_deploy_end_to_end_then_skip_copy_rename_and_destroy(stage, deployment, registry, s3rver_client, boto,
                                                             lambda_standin):
    registry.providers = [provider("example", "aws", "1.0.0", config=CONFIG)]
    publish(s3rver_client, "example", "aws", "1.0.0", ["ApiUrl", "Region", "TokenSecret"])
    cfn, s3, ssm = boto("cloudformation"), boto("s3"), boto("ssm")

    r = stage.run("oss", "provider", "deploy", "-p", "example/aws@1.0.0", "--confirm-bootstrap",
                  "--config", "region=eu-west-1", "--config", "api_url=https://x?a=b", "--config", "token=s3cr3t=1")
    assert r.returncode == 0, r.stderr
    err = r.stderr
    assert "s3cr3t" not in err and "s3cr3t" not in r.stdout
    # bootstrap stack and assets
    assert cfn.describe_stacks(StackName="velmora-bootstrap")["Stacks"][0]["StackStatus"] == "CREATE_COMPLETE"
    bucket = [r["PhysicalResourceId"] for r in cfn.describe_stack_resources(StackName="velmora-bootstrap")[
        "StackResources"] if r.get("ResourceType") == "AWS::S3::Bucket"][0]
    prefix = "api.registry.velmora.cloud/v1alpha1/providers/example/aws/1.0.0/"
    keys = sorted(o["Key"] for o in s3.list_objects_v2(Bucket=bucket)["Contents"])
    assert keys == [prefix + "cloudformation.json", prefix + "handler.zip"]
    assert s3.get_object(Bucket=bucket, Key=prefix + "handler.zip")["Body"].read() == b"PK\x03\x04 handler code"
    assert f"Copied {bucket}/{prefix}handler.zip" in err
    # parameters from the command line, in order, the secret in SSM only
    order = [m.group(1) for m in re.finditer(r"Setting CloudFormation parameter (\w+)=", err)]
    assert order == ["ApiUrl", "Region", "TokenSecret"]
    secret_name = "/velmora/provider/example/aws/vx-handler-example-aws/token"
    p = ssm.get_parameter(Name=secret_name, WithDecryption=True)["Parameter"]
    assert p["Type"] == "SecureString" and p["Value"] == "s3cr3t=1"
    assert stack_params(cfn, "vx-handler-example-aws") == {
        "ApiUrl": "https://x?a=b", "Region": "eu-west-1", "TokenSecret": "awsssm://" + secret_name,
        "VelmoraAWSAccountID": "123456789012", "AssetPath": prefix + "handler.zip", "BootstrapBucketName": bucket,
        "HandlerID": "vx-handler-example-aws"}
    # the one-liner is valid shell and carries the reference, not the secret
    line = err.split("You can use the following one-liner command to redeploy this Provider in future:\n")[1]
    words = shlex.split(line.splitlines()[0])
    assert words[:10] == ["vx", "oss", "provider", "deploy", "--velmora-aws-account", "123456789012", "--handler-id",
                          "vx-handler-example-aws", "--target-group-id", "example-aws"]
    assert "token=awsssm://" + secret_name in words and "api_url=https://x?a=b" in words
    # registration with the deployment
    assert deployment.groups["example-aws"]["from"] == {"publisher": "example", "name": "aws", "version": "1.0.0",
                                                        "kind": "Account"}
    assert deployment.handlers["vx-handler-example-aws"]["awsAccount"] == "123456789012"
    assert deployment.handlers["vx-handler-example-aws"]["awsRegion"] == "us-east-1"
    assert deployment.routes[0]["priority"] == 100
    assert "Handler 'vx-handler-example-aws' is healthy" in err

    # both files present: skipped, and nothing downloaded (the mirror no longer has them)
    unpublish(s3rver_client, "example", "aws", "1.0.0")
    r = stage.run("oss", "provider", "bootstrap", "--id", "example/aws@1.0.0")
    assert r.returncode == 0, r.stderr
    assert r.stderr.count("Skipped file (already exists): ") == 2 and "Copied" not in r.stderr
    r = stage.run("oss", "provider", "bootstrap", "--id", "example/aws@1.0.0", "--force")
    assert r.returncode == 1 and "s3 download failed with err: 404 Not Found" in r.stderr

    # the role exists now: a new handler ID is asked for
    publish(s3rver_client, "example", "aws", "1.0.0", ["ApiUrl", "Region", "TokenSecret"])
    run = stage.start_tty("oss", "provider", "deploy", "-p", "example/aws@1.0.0", "--config", "region=r",
                          "--config", "api_url=u", "--config", "token=awsssm://" + secret_name)
    run.wait_for("A Lambda function named 'vx-handler-example-aws' already exists in the account.")
    run.wait_for("Unique Handler ID:")
    run.type("vx-handler-example-aws-2\r")
    assert run.wait(180) == 0, run.out
    assert stack_params(cfn, "vx-handler-example-aws-2")["TokenSecret"] == "awsssm://" + secret_name
    assert "example-aws-2" in deployment.groups

    # destroy without stack deletion, the function answering describe
    standin = lambda_standin({"vx-handler-example-aws-2": {"payload": {"response": {
        "provider": {"publisher": "example", "name": "aws", "version": "1.0.0"}, "healthy": True}}}})
    r = stage.run("oss", "provider", "destroy", "--handler-id", "vx-handler-example-aws-2",
                  "--delete-cloudformation-stack=false", env={"AWS_ENDPOINT_URL_LAMBDA": standin.url})
    assert r.returncode == 0, r.stderr
    assert "Handler 'vx-handler-example-aws-2' has been removed" in r.stderr
    assert "You can deploy this handler again by running:\nvx oss provider deploy -p example/aws@1.0.0 --handler-id " \
           "vx-handler-example-aws-2" in r.stderr
    assert cfn.describe_stacks(StackName="vx-handler-example-aws-2")["Stacks"][0]["StackStatus"] == "CREATE_COMPLETE"
    assert "example-aws-2" not in deployment.groups and "vx-handler-example-aws-2" not in deployment.handlers

    # destroy with stack deletion; describing fails (no such function) and the deletion goes on
    r = stage.run("oss", "provider", "destroy", "--handler-id", "vx-handler-example-aws",
                  env={"AWS_ENDPOINT_URL_LAMBDA": standin.url})
    assert r.returncode == 0, r.stderr
    assert "Error when describing Handler Lambda function (continuing with deletion anyway)" in r.stderr
    assert "Deleting CloudFormation stack 'vx-handler-example-aws'" in r.stderr
    live = [s["StackName"] for s in cfn.list_stacks()["StackSummaries"] if s["StackStatus"] != "DELETE_COMPLETE"]
    assert "vx-handler-example-aws" not in live
    assert "example-aws" not in deployment.groups and "vx-handler-example-aws" not in deployment.handlers


def test_rolled_back_stack_fails_and_registers_nothing(stage, deployment, registry, s3rver_client, cfn_proxy):
    registry.providers = [provider("example", "broken", "1.0.0")]
    publish(s3rver_client, "example", "broken", "1.0.0", [])
    cfn_proxy.rollback = "vx-handler-example-broken"
    r = stage.run("oss", "provider", "deploy", "-p", "example/broken@1.0.0", "--confirm-bootstrap")
    assert r.returncode == 1
    assert "failed to deploy CloudFormation stack for Handler 'vx-handler-example-broken" in r.stderr
    assert "ROLLBACK_COMPLETE" in r.stderr
    assert not deployment.groups and not deployment.handlers


def test_generate_create_prints_one_valid_line_with_a_fetchable_template(home, registry, s3rver, s3rver_client):
    registry.providers = [provider("example", "plain", "1.0.0")]
    key = "api.registry.velmora.cloud/v1alpha1/providers/example/plain/1.0.0/cloudformation.json"
    s3rver_client.put_object(Bucket="presign", Key=key, Body=b'{"Resources":{}}')
    r = home.run("oss", "provider", "generate", "cfn-create", "--provider-id", "example/plain@1.0.0",
                 "--handler-id", "vx-handler-plain", "--bootstrap-bucket", "presign", "--velmora-aws-account",
                 "111122223333", "--region", "us-east-1",
                 env={"VELMORA_PROVIDER_REGISTRY_URL": registry.url, "AWS_ENDPOINT_URL_S3": s3rver,
                      "AWS_ACCESS_KEY_ID": "S3RVER", "AWS_SECRET_ACCESS_KEY": "S3RVER"})
    assert r.returncode == 0, r.stderr
    assert r.stdout.endswith(" \n") and r.stdout.count("\n") == 1
    words = shlex.split(r.stdout)
    assert words[:7] == ["aws", "cloudformation", "create-stack", "--stack-name", "vx-handler-plain", "--region",
                         "us-east-1"]
    assert words[-2:] == ["--capabilities", "CAPABILITY_NAMED_IAM"]
    url = words[words.index("--template-url") + 1]
    params = words[words.index("--parameters") + 1:-2]
    got = dict(re.fullmatch(r"ParameterKey=(\w+),ParameterValue=(.*)", p).groups() for p in params)
    assert got == {"BootstrapBucketName": "presign", "HandlerID": "vx-handler-plain",
                   "VelmoraAWSAccountID": "111122223333",
                   "AssetPath": "api.registry.velmora.cloud/v1alpha1/providers/example/plain/1.0.0/handler.zip"}
    assert "X-Amz-Signature=" in url and "X-Amz-Expires=3600" in url
    with urllib.request.urlopen(url, timeout=10) as resp:
        assert resp.read() == b'{"Resources":{}}'
    tampered = url.replace("cloudformation.json", "handler.zip")
    with pytest.raises(urllib.error.HTTPError):
        urllib.request.urlopen(tampered, timeout=10)


def test_generate_update_asks_only_for_asset_path_prefilled(home, boto, moto_url, reset_moto):
    cfn, s3 = boto("cloudformation"), boto("s3")
    s3.create_bucket(Bucket="boot")
    old = "api.registry.velmora.cloud/v1alpha1/providers/example/plain/1.0.0/handler.zip"
    s3.put_object(Bucket="boot", Key=old.replace("handler.zip", "cloudformation.json"), Body=b"{}")
    body = {"Parameters": {k: {"Type": "String"} for k in ("HandlerID", "BootstrapBucketName", "AssetPath")},
            "Resources": {"Topic": {"Type": "AWS::SNS::Topic"}}}
    cfn.create_stack(StackName="vx-handler-plain", TemplateBody=json.dumps(body), Parameters=[
        {"ParameterKey": "HandlerID", "ParameterValue": "vx-handler-plain"},
        {"ParameterKey": "BootstrapBucketName", "ParameterValue": "boot"},
        {"ParameterKey": "AssetPath", "ParameterValue": old}])
    run = home.start_tty("oss", "provider", "generate", "cfn-update", "--handler-id", "vx-handler-plain",
                         "--region", "us-east-1", env=aws_env(moto_url))
    run.wait_for("AssetPath:")
    run.wait_for(old)
    run.type("\r")
    assert run.wait() == 0, run.out
    assert "HandlerID:" not in run.out and "BootstrapBucketName:" not in run.out
    m = re.search(r"aws cloudformation update-stack[^\r\n]*", run.out)
    assert m, run.out
    line = m.group(0)
    words = shlex.split(line)
    assert f"ParameterKey=AssetPath,ParameterValue={old}" in words
    url = words[words.index("--template-url") + 1]
    assert urllib.parse.urlsplit(url).path.endswith("/cloudformation.json")


def test_bootstrap_confirmation_answered_no_cancels(stage, boto):
    run = stage.start_tty("oss", "bootstrap")
    run.wait_for("Deploy bootstrap stack")
    run.type("n\r")
    assert run.wait() == 1
    assert "cancelling deployment" in run.out
    assert boto("cloudformation").list_stacks()["StackSummaries"] == []


def test_secret_typed_at_the_hidden_prompt_goes_to_ssm_only(stage, deployment, registry, s3rver_client, boto):
    registry.providers = [provider("example", "vault", "1.0.0", config={"token": {"type": "string", "secret": True}})]
    publish(s3rver_client, "example", "vault", "1.0.0", ["TokenSecret"])
    run = stage.start_tty("oss", "provider", "deploy", "-p", "example/vault@1.0.0", "--confirm-bootstrap")
    # The help is the prompt's own, shown on "?", not a log line.
    run.wait_for("token: [? for help]")
    assert "[i] This will be stored" not in run.out
    run.type("?")
    run.wait_for("This will be stored in AWS SSM Parameter Store with name "
                 "'/velmora/provider/example/vault/vx-handler-example-vault/token'")
    run.type("hunter2-secret\r")
    assert run.wait(180) == 0, run.out
    assert "hunter2-secret" not in run.out
    name = "/velmora/provider/example/vault/vx-handler-example-vault/token"
    p = boto("ssm").get_parameter(Name=name, WithDecryption=True)["Parameter"]
    assert p["Type"] == "SecureString" and p["Value"] == "hunter2-secret"
    assert f"--config token=awsssm://{name}" in run.out
    assert stack_params(boto("cloudformation"), "vx-handler-example-vault")["TokenSecret"] == "awsssm://" + name


def test_health_wait_ends_at_once_on_a_server_error(stage, deployment, registry, s3rver_client):
    registry.providers = [provider("example", "sick", "1.0.0")]
    publish(s3rver_client, "example", "sick", "1.0.0", [])
    deployment.get_handler_status = 503
    r = stage.run("oss", "provider", "deploy", "-p", "example/sick@1.0.0", "--confirm-bootstrap")
    assert r.returncode == 1
    assert "Waiting for Handler to become healthy..." in r.stderr
    assert "Velmora API returned an error (code 503)" in r.stderr
    # stack, target group, registration and link stay in place
    assert "sick" in "".join(deployment.groups) and "vx-handler-example-sick" in deployment.handlers


def test_generate_fails_when_the_template_address_cannot_be_presigned(home, registry):
    registry.providers = [provider("example", "plain", "1.0.0")]
    r = home.run("oss", "provider", "generate", "cloudformation-create", "--provider-id", "example/plain@1.0.0",
                 "--handler-id", "h", "--bootstrap-bucket", "b", "--velmora-aws-account", "1", "--region", "us-east-1",
                 env={"VELMORA_PROVIDER_REGISTRY_URL": registry.url})
    assert r.returncode == 1
    assert r.stdout == ""
    assert re.search(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Couldn't get a presigned request to get b:"
                     r"api.registry.velmora.cloud/v1alpha1/providers/example/plain/1.0.0/cloudformation.json\. "
                     r"Here's why: ", r.stderr, re.M), r.stderr


def test_target_flag_names_the_kind_of_a_provider_with_several(stage, deployment, registry, s3rver_client):
    registry.providers = [provider("example", "multi", "1.0.0", targets=("Account", "Group"))]
    publish(s3rver_client, "example", "multi", "1.0.0", [])
    deploy = ["oss", "provider", "deploy", "-p", "example/multi@1.0.0", "--confirm-bootstrap"]
    # Without a terminal the kind cannot be chosen: the error names the flag.
    r = stage.run(*deploy)
    assert r.returncode == 1
    assert "cannot prompt: standard input is not a terminal; use --target instead" in r.stderr
    r = stage.run(*deploy, "-t", "Nope")
    assert r.returncode == 1
    assert "the provider example/multi@1.0.0 has no target kind 'Nope' (it has: Account, Group)" in r.stderr
    r = stage.run(*deploy, "--target", "Group")
    assert r.returncode == 0, r.stderr
    [group] = [g for g in deployment.groups.values() if g["from"]["name"] == "multi"]
    assert group["from"]["kind"] == "Group"
