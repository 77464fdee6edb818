"""Every AWS operation lib/aws uses, against moto's server mode."""
import base64
import json
import os
import queue
import signal
import subprocess
import threading
import time
import urllib.request
import uuid

import pytest

from conftest import Probe, clean_env

TEMPLATE = json.dumps({
    "Resources": {
        "Assets": {"Type": "AWS::S3::Bucket"},
        "Role": {"Type": "AWS::IAM::Role", "Properties": {
            "AssumeRolePolicyDocument": {"Version": "2012-10-17", "Statement": [
                {"Effect": "Allow", "Principal": {"AWS": "123456789012"}, "Action": "sts:AssumeRole"}]}}},
    },
    "Outputs": {"AssetsBucket": {"Value": {"Ref": "Assets"}}, "RoleARN": {"Value": {"Fn::GetAtt": ["Role", "Arn"]}}},
})


def unique(prefix):
    return f"{prefix}-{uuid.uuid4().hex[:8]}"


def wait_change_set(probe, name, stack):
    for _ in range(100):
        cs = probe.ok("cfn.DescribeChangeSet", {"ChangeSetName": name, "StackName": stack})
        if cs["Status"].endswith("_COMPLETE") or cs["Status"] == "FAILED":
            return cs
        time.sleep(0.1)
    raise AssertionError("change set never settled")


def test_caller_identity(probe):
    r = probe.ok("sts.GetCallerIdentity")
    assert r["Account"] == "123456789012"
    assert r["Arn"].startswith("arn:aws:")


def test_stack_lifecycle_through_change_sets(probe):
    stack = unique("vx-stack")
    missing = probe("cfn.DescribeStacks", {"StackName": stack})
    assert missing["code"] == "ValidationError" and missing["status"] == 400, missing

    created = probe.ok("cfn.CreateChangeSet", {
        "StackName": stack, "ChangeSetName": stack + "-1", "ChangeSetType": "CREATE", "TemplateBody": TEMPLATE,
        "Tags": {"team": "vx"}, "Capabilities": ["CAPABILITY_NAMED_IAM", "CAPABILITY_AUTO_EXPAND"],
        "IncludeNestedStacks": True})
    assert created["Id"].startswith("arn:aws:cloudformation:")
    cs = wait_change_set(probe, stack + "-1", stack)
    assert cs["Status"] == "CREATE_COMPLETE", cs
    assert {c["LogicalResourceId"]: c["Action"] for c in cs["Changes"]} == {"Assets": "Add", "Role": "Add"}
    # By ARN alone, as nested change sets are addressed.
    assert probe.ok("cfn.DescribeChangeSet", {"ChangeSetName": created["Id"]})["StackName"] == stack

    probe.ok("cfn.ExecuteChangeSet", {"ChangeSetName": stack + "-1", "StackName": stack})
    stacks = probe.ok("cfn.DescribeStacks", {"StackName": stack})["Stacks"]
    assert len(stacks) == 1 and stacks[0]["StackStatus"] == "CREATE_COMPLETE"
    res = probe.ok("cfn.DescribeStackResources", {"StackName": stack})["StackResources"]
    assert {r["LogicalResourceId"]: r["ResourceType"] for r in res} == {"Assets": "AWS::S3::Bucket",
                                                                         "Role": "AWS::IAM::Role"}

    # The same template again: the change set fails with CloudFormation's no-changes reason.
    probe.ok("cfn.CreateChangeSet", {"StackName": stack, "ChangeSetName": stack + "-2", "ChangeSetType": "UPDATE",
                                     "TemplateBody": TEMPLATE})
    again = wait_change_set(probe, stack + "-2", stack)
    assert again["Status"] == "FAILED"
    assert again["StatusReason"] == ("The submitted information didn't contain changes. "
                                     "Submit different information to create a change set.")

    stack_id = stacks[0]["StackId"]
    probe.ok("cfn.DeleteStack", {"StackName": stack})
    gone = probe.ok("cfn.DescribeStacks", {"StackName": stack_id})["Stacks"]
    assert gone[0]["StackStatus"] == "DELETE_COMPLETE"


def test_stack_outputs(probe, boto):
    # moto 5.2.1 keeps no outputs for stacks made through change sets, so
    # this stack is created directly.
    stack = unique("vx-outputs")
    boto("cloudformation").create_stack(StackName=stack, TemplateBody=TEMPLATE)
    stacks = probe.ok("cfn.DescribeStacks", {"StackName": stack})["Stacks"]
    outputs = {o["OutputKey"]: o["OutputValue"] for o in stacks[0]["Outputs"]}
    assert outputs["RoleARN"].startswith("arn:aws:iam::123456789012:role/"), stacks[0]
    assert outputs["AssetsBucket"]


def test_template_url_and_parameters(probe, boto):
    bucket = unique("templates")
    s3 = boto("s3")
    s3.create_bucket(Bucket=bucket)
    body = json.dumps({"Parameters": {"HandlerID": {"Type": "String"}},
                       "Resources": {"P": {"Type": "AWS::SSM::Parameter",
                                           "Properties": {"Type": "String", "Value": {"Ref": "HandlerID"}}}}})
    s3.put_object(Bucket=bucket, Key="t.json", Body=body)
    stack = unique("vx-param")
    probe.ok("cfn.CreateChangeSet", {
        "StackName": stack, "ChangeSetName": stack + "-1", "ChangeSetType": "CREATE",
        "TemplateURL": f"https://{bucket}.s3.us-east-1.amazonaws.com/t.json",
        "Parameters": [{"ParameterKey": "HandlerID", "ParameterValue": "vx-handler-a"}]})
    assert wait_change_set(probe, stack + "-1", stack)["Status"] == "CREATE_COMPLETE"
    probe.ok("cfn.ExecuteChangeSet", {"ChangeSetName": stack + "-1", "StackName": stack})
    params = probe.ok("cfn.DescribeStacks", {"StackName": stack})["Stacks"][0]["Parameters"]
    assert params == [{"ParameterKey": "HandlerID", "ParameterValue": "vx-handler-a"}]


def test_iam_get_role(probe, boto):
    name = unique("vx-handler")
    boto("iam").create_role(RoleName=name, AssumeRolePolicyDocument=json.dumps({"Version": "2012-10-17",
                                                                                  "Statement": []}))
    r = probe.ok("iam.GetRole", {"RoleName": name})
    assert r["RoleName"] == name and r["Arn"].endswith(":role/" + name)
    assert json.loads(r["AssumeRolePolicyDocument"])["Version"] == "2012-10-17"
    missing = probe("iam.GetRole", {"RoleName": unique("free")})
    assert missing["code"] == "NoSuchEntity" and missing["status"] == 404, missing


def test_organizations_and_identity_center(probe, boto):
    org = boto("organizations")
    try:
        org.create_organization(FeatureSet="ALL")
    except org.exceptions.AlreadyInOrganizationException:
        pass
    o = probe.ok("org.DescribeOrganization")
    assert o["Id"].startswith("o-") and o["MasterAccountId"] == "123456789012"
    acct = probe.ok("org.DescribeAccount", {"AccountId": o["MasterAccountId"]})
    assert acct["Id"] == "123456789012" and acct["Name"]
    missing = probe("org.DescribeAccount", {"AccountId": "999999999999"})
    assert missing["code"] == "AccountNotFoundException", missing

    inst = probe.ok("ssoadmin.ListInstances")["Instances"]
    assert inst and inst[0]["InstanceArn"].startswith("arn:aws:sso:::instance/")
    assert inst[0]["IdentityStoreId"].startswith("d-")


def test_ssm_secure_string(probe, boto):
    name = f"/velmora/provider/vx/aws/{unique('h')}/api_key"
    assert probe.ok("ssm.PutParameter", {"Name": name, "Value": "s3cr3t", "Type": "SecureString",
                                         "Overwrite": True})["Version"] == 1
    assert probe.ok("ssm.PutParameter", {"Name": name, "Value": "n3w", "Type": "SecureString",
                                         "Overwrite": True})["Version"] == 2
    got = boto("ssm").get_parameter(Name=name, WithDecryption=True)["Parameter"]
    assert got["Type"] == "SecureString" and got["Value"] == "n3w"
    exists = probe("ssm.PutParameter", {"Name": name, "Value": "x", "Type": "SecureString"})
    assert exists["code"] == "ParameterAlreadyExists", exists


def test_s3_objects_and_presigned_get(probe, boto, tmp_path):
    bucket = unique("bootstrap")
    boto("s3").create_bucket(Bucket=bucket)
    key = "registry.example/v1alpha1/providers/vx/aws/v1/handler.zip"
    assert probe.ok("s3.HeadObject", {"Bucket": bucket, "Key": key}) == {"NotFound": True}

    data = os.urandom(3 * 1024 * 1024 + 17)
    src = tmp_path / "handler.zip"
    src.write_bytes(data)
    probe.ok("s3.PutObject", {"Bucket": bucket, "Key": key, "FilePath": str(src), "ContentType": "application/zip"})
    head = probe.ok("s3.HeadObject", {"Bucket": bucket, "Key": key})
    assert head["ContentLength"] == len(data)
    assert boto("s3").get_object(Bucket=bucket, Key=key)["Body"].read() == data

    dst = tmp_path / "out" / "copy.zip"
    dst.parent.mkdir()
    probe.ok("s3.GetObjectToFile", {"Bucket": bucket, "Key": key, "Path": str(dst)})
    assert dst.read_bytes() == data
    assert list(dst.parent.iterdir()) == [dst]  # no temporary file left

    dst.write_bytes(b"keep me")
    missing = probe("s3.GetObjectToFile", {"Bucket": bucket, "Key": "nope", "Path": str(dst)})
    assert missing["code"] == "NoSuchKey" and missing["status"] == 404, missing
    assert dst.read_bytes() == b"keep me"

    url = probe.ok("s3.PresignGetObject", {"Bucket": bucket, "Key": key})["URL"]
    assert "X-Amz-Signature=" in url and "X-Amz-Expires=3600" in url
    assert urllib.request.urlopen(url).read() == data


def test_s3_keys_with_dot_segments_stay_apart(probe, boto):
    # "./dot.txt" and "dot.txt" are two objects; the path must reach S3 as it
    # was signed, not tidied.
    bucket = unique("dots")
    boto("s3").create_bucket(Bucket=bucket)
    keys = ["./dot.txt", "dot.txt", "dir/../up.txt", "up.txt"]
    for key in keys:
        probe.ok("s3.PutObject", {"Bucket": bucket, "Key": key, "Body": "body of " + key})
    listed = {o["Key"] for o in boto("s3").list_objects_v2(Bucket=bucket)["Contents"]}
    assert listed == set(keys)
    for key in keys:
        assert probe.ok("s3.GetObject", {"Bucket": bucket, "Key": key})["Body"] == "body of " + key


def test_cloudwatch_logs_filter_get_and_watch(probe, probe_bin, moto_env, boto):
    logs = boto("logs")
    group = "/aws/lambda/" + unique("vx-handler")
    logs.create_log_group(logGroupName=group)
    logs.create_log_stream(logGroupName=group, logStreamName="2024/01/01/[$LATEST]a")
    now = int(time.time() * 1000)
    logs.put_log_events(logGroupName=group, logStreamName="2024/01/01/[$LATEST]a", logEvents=[
        {"timestamp": now - 3_600_000, "message": "too old"},
        {"timestamp": now - 60_000, "message": "START RequestId: 1\n"},
        {"timestamp": now - 30_000, "message": "healthy"},
    ])
    r = probe.ok("logs.FilterLogEvents", {"logGroupName": group, "startTime": now - 120_000})
    assert [e["message"] for e in r["events"]] == ["START RequestId: 1\n", "healthy"]

    out = probe.run(["logs.get", json.dumps({"logGroupName": group, "start": "-5m", "end": "now"})])
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert len(lines) == 2
    assert lines[0].endswith("] (2024/01/01/[$LATEST]a) START RequestId: 1") and lines[0].startswith("[")
    assert lines[1].endswith("(2024/01/01/[$LATEST]a) healthy")

    bad = probe.run(["logs.get", json.dumps({"logGroupName": group, "start": "yesterday"})])
    assert bad.returncode != 0 and "invalid time" in bad.stderr

    watch = subprocess.Popen([probe_bin, "logs.watch", json.dumps({"logGroupName": group, "pollMillis": 100})],
                             env=moto_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(l.rstrip("\n")) for l in watch.stdout], daemon=True).start()

    def next_line(timeout=20):
        try:
            return lines.get(timeout=timeout)
        except queue.Empty:
            return None

    try:
        assert next_line() == "watching"
        for i in range(3):
            logs.put_log_events(logGroupName=group, logStreamName="2024/01/01/[$LATEST]a",
                                logEvents=[{"timestamp": int(time.time() * 1000), "message": f"new {i}"}])
            time.sleep(0.3)
        seen = [next_line() for _ in range(3)]
        extra = next_line(timeout=1)  # several more polls: nothing may repeat
    finally:
        watch.send_signal(signal.SIGTERM)
        try:
            watch.wait(timeout=10)
        finally:
            watch.kill()
    assert [s.split(") ", 1)[1] if s else s for s in seen] == ["new 0", "new 1", "new 2"]
    assert extra is None, extra
    assert watch.returncode == 0, watch.stderr.read()


def test_assume_role_chain_and_credential_process(probe_bin, moto_url, home):
    (home / ".aws" / "config").write_text(
        "[profile chained]\nrole_arn = arn:aws:iam::123456789012:role/deployer\nsource_profile = base\n"
        "region = eu-west-1\n"
        "[profile base]\naws_access_key_id = AKIDBASE\naws_secret_access_key = secret\n"
        "[profile proc]\ncredential_process = sh -c 'echo {\\\"Version\\\":1,\\\"AccessKeyId\\\":\\\"AKIDPROC\\\","
        "\\\"SecretAccessKey\\\":\\\"s\\\"}'\n")
    p = Probe(clean_env(home, AWS_ENDPOINT_URL=moto_url))
    chained = p.ok("credentials", env={"AWS_PROFILE": "chained"})
    assert chained["HasSessionToken"] and chained["Region"] == "eu-west-1"
    assert chained["Source"] == "profile chained (assume role)"
    who = p.ok("sts.GetCallerIdentity", env={"AWS_PROFILE": "chained"})
    assert ":assumed-role/deployer/" in who["Arn"], who
    assert p.ok("credentials", env={"AWS_PROFILE": "proc"})["AccessKeyId"] == "AKIDPROC"


def _run_on_terminal(argv, env, answer_after, answer, timeout=60, stdin_null=False, stdout_file=None):
    """Runs argv on a pseudo-terminal (its controlling terminal), types
    `answer` once `answer_after` shows, and returns (exit status, everything
    the terminal showed). Standard input can come from /dev/null and standard
    output go to a file instead of the terminal."""
    import pty
    import select
    pid, fd = pty.fork()
    if pid == 0:
        try:
            if stdin_null:
                os.dup2(os.open(os.devnull, os.O_RDONLY), 0)
            if stdout_file:
                os.dup2(os.open(stdout_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 1)
            os.execve(argv[0], argv, env)
        finally:
            os._exit(127)
    out, answered, deadline = b"", False, time.time() + timeout
    try:
        while time.time() < deadline:
            r, _, _ = select.select([fd], [], [], 1)
            if r:
                try:
                    chunk = os.read(fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    break
                out += chunk
            if not answered and answer_after.encode() in out:
                os.write(fd, answer.encode())
                answered = True
        _, status = os.waitpid(pid, 0)
    finally:
        os.close(fd)
    return os.waitstatus_to_exitcode(status), out.decode(errors="replace")


def test_mfa_code_on_the_terminal_and_the_role_cache(probe_bin, moto_url, home):
    (home / ".aws" / "config").write_text(
        "[profile mfa]\nrole_arn = arn:aws:iam::123456789012:role/admin\nsource_profile = base\n"
        "mfa_serial = arn:aws:iam::123456789012:mfa/alice\nregion = us-east-1\n"
        "[profile base]\naws_access_key_id = AKIDBASE\naws_secret_access_key = secret\n")
    env = clean_env(home, AWS_ENDPOINT_URL=moto_url, AWS_PROFILE="mfa")
    p = Probe(env)

    # Without a terminal at all (none on standard input, no controlling
    # terminal) the code cannot be asked: a clear error.
    out = p.run(["sts.GetCallerIdentity", "{}"], stdin=subprocess.DEVNULL, start_new_session=True)
    r = json.loads(out.stdout)
    assert r["error"] == ("AWS profile mfa needs an MFA code for arn:aws:iam::123456789012:mfa/alice: "
                          "cannot prompt: standard input is not a terminal"), r

    prompt = "Enter MFA code for arn:aws:iam::123456789012:mfa/alice:"
    code, shown = _run_on_terminal([probe_bin, "sts.GetCallerIdentity", "{}"], env, prompt, "246813\r")
    assert code == 0, shown
    assert prompt in shown
    assert "246813" not in shown  # hidden input
    assert ":assumed-role/admin/" in shown, shown

    # The question is asked on the controlling terminal also when standard
    # input is /dev/null or standard output a file; the file gets the answer
    # alone.
    cache_dir = home / ".aws" / "vx" / "cache"
    result = home / "out.json"
    for stdin_null, stdout_file in [(True, None), (False, result), (True, result)]:
        for f in cache_dir.iterdir():
            f.unlink()
        code, shown = _run_on_terminal([probe_bin, "sts.GetCallerIdentity", "{}"], env, prompt, "246813\r",
                                       stdin_null=stdin_null, stdout_file=stdout_file)
        where = f"stdin {'/dev/null' if stdin_null else 'terminal'}, stdout {'file' if stdout_file else 'terminal'}"
        assert code == 0, (where, shown)
        assert prompt in shown, (where, shown)
        assert "246813" not in shown, where
        if stdout_file:
            written = result.read_text()
            assert prompt not in written, (where, written)
            assert ":assumed-role/admin/" in json.loads(written)["ok"]["Arn"], (where, written)
        else:
            assert ":assumed-role/admin/" in shown, (where, shown)

    # The next command uses the cached role credentials: no terminal needed.
    who = p.run(["sts.GetCallerIdentity", "{}"], stdin=subprocess.DEVNULL, start_new_session=True)
    assert ":assumed-role/admin/" in json.loads(who.stdout)["ok"]["Arn"], who.stdout
    cache = list((home / ".aws" / "vx" / "cache").iterdir())
    assert len(cache) == 1 and (cache[0].stat().st_mode & 0o777) == 0o600


def test_web_identity(probe_bin, moto_url, home):
    token = home / "token"
    token.write_text("eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ4In0.c2ln\n")
    p = Probe(clean_env(home, AWS_ENDPOINT_URL=moto_url, AWS_REGION="us-east-1",
                        AWS_WEB_IDENTITY_TOKEN_FILE=token, AWS_ROLE_ARN="arn:aws:iam::123456789012:role/web"))
    who = p.ok("sts.GetCallerIdentity")
    assert ":assumed-role/web/" in who["Arn"], who
    # Keys in the shared credentials file do not hide it (a pod with a
    # service-account role and a mounted credentials file).
    (home / ".aws" / "credentials").write_text("[default]\naws_access_key_id = AKIDFILE\n"
                                              "aws_secret_access_key = secret\n")
    who = p.ok("sts.GetCallerIdentity")
    assert ":assumed-role/web/" in who["Arn"], who


def test_instance_metadata_without_a_token(probe_bin, home):
    # The token request is refused, as behind a proxy that only passes GET:
    # the credentials are read without a token, unless that is disabled.
    stub = _MetadataStub(token_status=405)
    try:
        env = clean_env(home, AWS_REGION="us-east-1", AWS_EC2_METADATA_SERVICE_ENDPOINT=stub.url)
        del env["AWS_EC2_METADATA_DISABLED"]
        creds = Probe(env).ok("credentials")
        assert creds["AccessKeyId"] == "ASIASTUB"
        assert stub.seen[0][:2] == ("PUT", "/latest/api/token")
        assert all(s[2] is None for s in stub.seen[1:]), stub.seen

        r = Probe(env)("credentials", env={"AWS_EC2_METADATA_V1_DISABLED": "true"})
        assert r["noCredentials"] is True, r
        assert r["error"].count("no AWS credentials found") == 1, r
        assert "AWS_EC2_METADATA_V1_DISABLED" in r["error"], r
    finally:
        stub.close()


def test_missing_credentials(probe_bin, moto_url, home):
    p = Probe(clean_env(home, AWS_ENDPOINT_URL=moto_url, AWS_REGION="us-east-1"))
    r = p("sts.GetCallerIdentity")
    assert r["noCredentials"] is True, r
    assert "no AWS credentials found" in r["error"]


def test_concurrent_calls_share_one_configuration(probe):
    assert probe.ok("concurrent", {"threads": 8}) == {"calls": 40}


class _MetadataStub:
    """IMDSv2 and container credential endpoints on loopback."""

    def __init__(self, token_status=200):
        import http.server
        import threading
        stub = self
        self.seen = []

        class H(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def reply(self, status, body):
                data = body.encode()
                self.send_response(status)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_PUT(self):
                stub.seen.append(("PUT", self.path, self.headers.get("x-aws-ec2-metadata-token-ttl-seconds")))
                if token_status != 200:
                    return self.reply(token_status, "")
                self.reply(200, "imds-token" if self.path == "/latest/api/token" else "")

            def do_GET(self):
                stub.seen.append(("GET", self.path, self.headers.get("x-aws-ec2-metadata-token") or
                                  self.headers.get("Authorization")))
                creds = json.dumps({"Code": "Success", "AccessKeyId": "ASIASTUB", "SecretAccessKey": "s",
                                    "Token": "t", "Expiration": "2099-01-01T00:00:00Z"})
                if self.path == "/latest/meta-data/iam/security-credentials/":
                    return self.reply(200, "stub-role")
                if self.path in ("/latest/meta-data/iam/security-credentials/stub-role", "/container/creds"):
                    return self.reply(200, creds)
                self.reply(404, "")

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()


def test_instance_metadata_and_container_credentials(probe_bin, home):
    stub = _MetadataStub()
    try:
        env = clean_env(home, AWS_REGION="us-east-1")
        del env["AWS_EC2_METADATA_DISABLED"]
        env["AWS_EC2_METADATA_SERVICE_ENDPOINT"] = stub.url
        imds = Probe(env).ok("credentials")
        assert imds["AccessKeyId"] == "ASIASTUB" and imds["Source"] == "instance metadata"
        assert stub.seen[0] == ("PUT", "/latest/api/token", "21600")
        assert all(s[2] == "imds-token" for s in stub.seen[1:])

        stub.seen.clear()
        cont = Probe(clean_env(home, AWS_REGION="us-east-1", AWS_CONTAINER_CREDENTIALS_FULL_URI=stub.url + "/container/creds",
                               AWS_CONTAINER_AUTHORIZATION_TOKEN="Bearer abc")).ok("credentials")
        assert cont["AccessKeyId"] == "ASIASTUB" and cont["Source"] == "container"
        assert stub.seen == [("GET", "/container/creds", "Bearer abc")]
    finally:
        stub.close()
