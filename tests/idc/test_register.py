"""aws-idc register, update-role and remove end to end: vx in a
pseudo-terminal against moto (STS, Organizations, SSO Admin,
CloudFormation with IAM) and the cloud API stand-in."""
import json
import os

import pexpect
import pytest

from conftest import ORG, ORG_ID, PRINCIPAL, ROOT

STACK = "velmora-cloud-awsidc-trustpolicy-stack"
REG_PATH = "/v1/org/%s/admin/resources/aws-idc/organizations" % ORG


def answer(p, question, keys):
    p.expect_exact(question)
    p.send(keys)


def finish(p):
    p.expect(pexpect.EOF)
    p.close()
    return p.exitstatus, p.before


def predeploy(moto, stack=STACK):
    """The stack as register renders it, made without a change set: moto's
    change-set execution leaves a stack without outputs."""
    with open(os.path.join(ROOT, "cmd", "cli", "command", "awsidc", "trust_policy_cloudformation.yaml")) as f:
        body = f.read().replace("{{ .VelmoraPrinciple }}", PRINCIPAL).replace("{{ .ExternalID }}", ORG_ID)
    moto("cloudformation").create_stack(StackName=stack, TemplateBody=body, Capabilities=["CAPABILITY_NAMED_IAM"])


def registrations(api):
    return [json.loads(r["body"]) for r in api.requests() if r["method"] == "POST" and r["path"] == REG_PATH]


def role_arn(moto, stack=STACK):
    outs = moto("cloudformation").describe_stacks(StackName=stack)["Stacks"][0]["Outputs"]
    return [o["OutputValue"] for o in outs if o["OutputKey"] == "RoleARN"][0]


def test_register_with_one_instance_asks_no_instance_question(home, moto):
    predeploy(moto)
    p = home.spawn("aws-idc", "register", env={"AWS_ENDPOINT_URL": moto.url})
    out = ""
    answer(p, "Please confirm you wish to run the registration process", "y\r")
    out += p.before
    answer(p, "Please confirm or update the name of your AWS Organization to be displayed in Velmora Cloud (master)", "\r")
    out += p.before
    answer(p, "Please confirm you want to register the following AWS Organization", "y\r")
    out += p.before
    code, rest = finish(p)
    out += rest
    assert code == 0, out
    assert "Select which AWS Identity Center Instance" not in out
    assert "with a trust relationship to Velmora Cloud" in out
    # Up to date: the deployment is skipped, the role ARN read from the stack.
    assert "Skipped deployment (there are no changes in the changeset)" in out
    assert "Do you wish to continue?" not in out
    assert "Successfully registered your AWS Organization 'master' with Velmora Cloud." in out
    assert "Please wait about a minute for your AWS accounts to be synced into Velmora Cloud." in out

    inst = moto("sso-admin").list_instances()["Instances"][0]
    [reg] = registrations(home.api)
    assert reg == {"identityStoreId": inst["IdentityStoreId"], "instanceArn": inst["InstanceArn"],
                   "instanceRegion": "us-east-1", "organizationName": "master", "roleArn": role_arn(moto)}


def test_update_role_with_another_principal_updates_the_trust(home, moto):
    predeploy(moto)
    home.api.patch(awsPrincipal={"accountId": "111122223333"})
    p = home.spawn("aws-idc", "update-role", env={"AWS_ENDPOINT_URL": moto.url})
    answer(p, "Please confirm you wish to run the role update process", "y\r")
    p.expect_exact("The following CloudFormation changes will be made:")
    p.expect_exact("> AWS::IAM::Role VelmoraCloudIDCManagementRole")
    answer(p, "Do you wish to continue?", "y\r")
    code, out = finish(p)
    assert code == 0, out
    assert "Final stack status: UPDATE_COMPLETE" in out
    body = moto("cloudformation").get_template(StackName=STACK)["TemplateBody"]
    assert 'AWS: "111122223333"' in body and 'sts:ExternalId: "%s"' % ORG_ID in body


def test_several_instances_are_asked_and_a_registered_name_refused(home, moto, sso_instances):
    instances = [{"InstanceArn": "arn:aws:sso:::instance/ssoins-1111", "IdentityStoreId": "d-1111"},
                 {"InstanceArn": "arn:aws:sso:::instance/ssoins-2222", "IdentityStoreId": "d-2222"}]
    sso = sso_instances(instances)
    home.api.set_org(ORG, awsIdcOrgs=[{"id": "a1", "name": "master"}])
    predeploy(moto, STACK + "-b")
    p = home.spawn("aws-idc", "register", "--stack-name-suffix", "-b",
                   env={"AWS_ENDPOINT_URL": moto.url, "AWS_ENDPOINT_URL_SSO_ADMIN": sso})
    answer(p, "Please confirm you wish to run the registration process", "y\r")
    p.expect_exact("Select which AWS Identity Center Instance you want to register with Velmora Cloud")
    p.expect_exact("ssoins-2222")
    p.send("\x1b[B")
    p.send("\r")
    answer(p, "(master)", "\r")  # the default is taken and refused
    p.expect_exact("an organization with that name is already registered")
    p.send("Master\r")  # another letter case is another name
    answer(p, "Please confirm you want to register the following AWS Organization", "y\r")
    code, out = finish(p)
    assert code == 0, out
    [reg] = registrations(home.api)
    assert reg["instanceArn"] == "arn:aws:sso:::instance/ssoins-2222"
    assert reg["identityStoreId"] == "d-2222"
    assert reg["organizationName"] == "Master"
    assert reg["roleArn"] == role_arn(moto, STACK + "-b")


def test_refused_registration_offers_to_delete_the_stack(home, moto):
    home.api.fail("POST", REG_PATH, 400, {"error": "role cannot be assumed"})
    predeploy(moto)
    p = home.spawn("aws-idc", "register", env={"AWS_ENDPOINT_URL": moto.url})
    answer(p, "Please confirm you wish to run the registration process", "y\r")
    answer(p, "(master)", "\r")
    answer(p, "Please confirm you want to register the following AWS Organization", "y\r")
    p.expect_exact("There was an error registering your organization with Velmora Cloud:")
    p.expect_exact("role cannot be assumed")
    answer(p, "Do you want to delete the cloud formation stack?", "y\r")
    p.expect_exact("reverting cloudformation changes...")
    p.expect_exact("completed with status: DELETE_COMPLETE")
    code, out = finish(p)
    assert code == 0, out
    stacks = moto("cloudformation").list_stacks()["StackSummaries"]
    assert all(s["StackStatus"] == "DELETE_COMPLETE" for s in stacks if s["StackName"] == STACK)


def test_declined_confirmations(home, moto):
    p = home.spawn("aws-idc", "register", env={"AWS_ENDPOINT_URL": moto.url})
    answer(p, "Please confirm you wish to run the registration process", "n\r")
    code, out = finish(p)
    assert code == 1
    assert "cancelled by user" in out
    assert moto("cloudformation").list_stacks()["StackSummaries"] == []

    # A declined change set leaves it in the account and registers nothing.
    p = home.spawn("aws-idc", "update-role", env={"AWS_ENDPOINT_URL": moto.url})
    answer(p, "Please confirm you wish to run the role update process", "y\r")
    answer(p, "Do you wish to continue?", "n\r")
    code, out = finish(p)
    assert code == 1
    assert "user cancelled deployment" in out
    cfn = moto("cloudformation")
    sets = cfn.list_change_sets(StackName=STACK)["Summaries"]
    assert len(sets) == 1 and sets[0]["ExecutionStatus"] == "AVAILABLE"
    assert registrations(home.api) == []


def test_update_role_creates_then_remove_deletes(home, moto):
    p = home.spawn("aws-idc", "update-role", "--stack-name-suffix", "-b", env={"AWS_ENDPOINT_URL": moto.url})
    answer(p, "Please confirm you wish to run the role update process", "y\r")
    answer(p, "Do you wish to continue?", "y\r")
    code, out = finish(p)
    assert code == 0, out
    assert "Successfully updated your IAM Role Cloudformation stack" in out
    assert moto("cloudformation").describe_stacks(StackName=STACK + "-b")["Stacks"][0]["StackStatus"] == \
        "CREATE_COMPLETE"

    r = home.run("aws-idc", "remove", "--stack-name-suffix", "-b", env={"AWS_ENDPOINT_URL": moto.url})
    assert r.returncode == 0, r.stderr
    assert r.stdout == "DELETE_COMPLETE\n"
    assert "\x1b" not in r.stdout + r.stderr

    r = home.run("aws-idc", "remove", env={"AWS_ENDPOINT_URL": moto.url})
    assert r.returncode == 1
    assert "operation failed: stack does not exist" in r.stderr


def test_remove_needs_no_login(aws_home, moto):
    r = aws_home.run("aws-idc", "remove", "--stack-name-suffix", "-b", env={"AWS_ENDPOINT_URL": moto.url})
    assert r.returncode == 1
    assert r.stderr == "[✘] operation failed: stack does not exist\n"


def test_lookup_failures_and_missing_instances(home, moto, sso_instances):
    # A failing lookup ends the command once the question is answered.
    home.api.fail("GET", "/v1/aws/principal", 500, {"error": "principal unavailable"})
    p = home.spawn("aws-idc", "register", env={"AWS_ENDPOINT_URL": moto.url})
    answer(p, "Please confirm you wish to run the registration process", "y\r")
    code, out = finish(p)
    assert code == 1
    assert "principal unavailable" in out
    assert "Please confirm or update the name" not in out

    home.api.put_state({**home.api.state(), "failures": {}})
    sso = sso_instances([])
    p = home.spawn("aws-idc", "register", env={"AWS_ENDPOINT_URL": moto.url, "AWS_ENDPOINT_URL_SSO_ADMIN": sso})
    answer(p, "Please confirm you wish to run the registration process", "y\r")
    code, out = finish(p)
    assert code == 1
    assert ("couldn't find any AWS SSO instances in region 'us-east-1'. Retry with correct aws sso region and "
            "credentials") in out
    assert moto("cloudformation").list_stacks()["StackSummaries"] == []


def test_ctrl_c_at_a_prompt_is_an_interrupt(home, moto):
    p = home.spawn("aws-idc", "register", env={"AWS_ENDPOINT_URL": moto.url})
    p.expect_exact("Please confirm you wish to run the registration process")
    p.expect_exact("(Y/n)")
    p.send("\x03")
    code, out = finish(p)
    assert code == 1
    assert "interrupt" in out
