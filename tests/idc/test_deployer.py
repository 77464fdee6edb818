"""The stack deployer through vx against the scripted CloudFormation
stand-in: change-set types, skipped deployments, rollbacks with their
reasons, nested change sets, deletions followed through the stack ID, and
the live display as tmux shows it."""
import os
import re
import shlex
import shutil
import subprocess
import time
import uuid

import pexpect
import pytest

from test_register import STACK, answer, finish

ROLE = "VelmoraCloudIDCManagementRole"
NO_CHANGES = "The submitted information didn't contain changes. Submit different information to create a change set."
ESC = re.compile("\x1b")


def aws_env(moto, cfn):
    return {"AWS_ENDPOINT_URL": moto.url, "AWS_ENDPOINT_URL_CLOUDFORMATION": cfn.url}


def update_role(home, env, continue_answer="y\r"):
    p = home.spawn("aws-idc", "update-role", env=env)
    answer(p, "Please confirm you wish to run the role update process", "y\r")
    out = p.before
    if continue_answer:
        answer(p, "Do you wish to continue?", continue_answer)
        out += p.before
    code, rest = finish(p)
    return code, out + rest


def added_role():
    return {"action": "Add", "type": "AWS::IAM::Role", "logicalId": ROLE}


def test_create_and_update_change_sets(home, moto, cfn_standin):
    for exists, kind in ((False, "CREATE"), (True, "UPDATE")):
        cfn = cfn_standin({"stack": STACK, "exists": exists, "changeSet": {"polls": 2, "changes": [added_role()]},
                           "afterExecute": [{"status": kind + "_IN_PROGRESS"}, {"status": kind + "_COMPLETE"}]})
        code, out = update_role(home, aws_env(moto, cfn))
        assert code == 0, out
        assert "+ AWS::IAM::Role " + ROLE in out
        assert "Final stack status: %s_COMPLETE" % kind in out
        [create] = [c for c in cfn.calls() if c["Action"] == "CreateChangeSet"]
        assert create["ChangeSetType"] == kind
        assert create["IncludeNestedStacks"] == "true"
        assert create["Capabilities.member.1"] == "CAPABILITY_NAMED_IAM"
        assert create["Capabilities.member.2"] == "CAPABILITY_AUTO_EXPAND"
        assert re.fullmatch(re.escape(STACK) + r"-\d+", create["ChangeSetName"])
        assert "TemplateURL" not in create
        actions = cfn.actions()
        assert actions.count("ExecuteChangeSet") == 1
        # Polled until computed: twice in progress, then complete, then the listing.
        assert actions.count("DescribeChangeSet") >= 4


def test_no_changes_is_skipped_without_listing_or_executing(home, moto, cfn_standin):
    cfn = cfn_standin({"stack": STACK, "exists": True, "changeSet": {"status": "FAILED", "reason": NO_CHANGES}})
    code, out = update_role(home, aws_env(moto, cfn), continue_answer=None)
    assert code == 0, out
    assert "Skipped deployment (there are no changes in the changeset)" in out
    assert "Do you wish to continue?" not in out
    actions = cfn.actions()
    assert actions.count("DescribeChangeSet") == 1
    assert "ExecuteChangeSet" not in actions


def test_failed_change_set_is_wrapped(home, moto, cfn_standin):
    cfn = cfn_standin({"stack": STACK, "exists": False,
                       "changeSet": {"status": "FAILED", "reason": "Template error: bad reference"}})
    code, out = update_role(home, aws_env(moto, cfn), continue_answer=None)
    assert code == 1
    assert "creating changeset: Template error: bad reference" in out


def test_declined_confirmation_leaves_the_change_set(home, moto, cfn_standin):
    cfn = cfn_standin({"stack": STACK, "exists": True, "changeSet": {"changes": [added_role()]}})
    code, out = update_role(home, aws_env(moto, cfn), continue_answer="n\r")
    assert code == 1
    assert "user cancelled deployment" in out
    assert "ExecuteChangeSet" not in cfn.actions()
    assert "DeleteStack" not in cfn.actions()


def test_rollback_is_reported_in_red_with_its_reasons(home, moto, cfn_standin):
    failed = {"logicalId": ROLE, "physicalId": "velmora-role-1", "type": "AWS::IAM::Role", "status": "CREATE_FAILED",
              "reason": "Access denied for iam:CreateRole"}
    cancelled = {"logicalId": "Other", "type": "AWS::SQS::Queue", "status": "CREATE_FAILED",
                 "reason": "Resource creation cancelled"}
    cfn = cfn_standin({"stack": STACK, "exists": False, "changeSet": {"changes": [added_role()]},
                       "afterExecute": [{"status": "CREATE_IN_PROGRESS"},
                                        {"status": "ROLLBACK_IN_PROGRESS", "resources": [failed, cancelled]},
                                        {"status": "ROLLBACK_COMPLETE", "resources": [failed, cancelled]}]})
    code, out = update_role(home_without_no_color(home), aws_env(moto, cfn))
    assert code == 1, out  # the display and the reasons, then the command's error
    assert "\x1b[91mROLLBACK_COMPLETE\x1b[0m" in out
    plain = re.sub("\x1b\\[[0-9;?]*[A-Za-z]", "", out)
    assert "Messages:\r\n  - %s - velmora-role-1: Access denied for iam:CreateRole" % ROLE in plain
    assert "Resource creation cancelled" not in plain
    assert "Successfully updated" not in plain
    assert plain.rstrip().endswith("[✘] the CloudFormation stack %s was not deployed: it ended in ROLLBACK_COMPLETE"
                                   % STACK), plain[-500:]


def test_update_rolled_back_fails_update_role(home, moto, cfn_standin):
    failed = {"logicalId": ROLE, "physicalId": "velmora-role-1", "type": "AWS::IAM::Role", "status": "UPDATE_FAILED",
              "reason": "Access denied for iam:UpdateAssumeRolePolicy"}
    cfn = cfn_standin({"stack": STACK, "exists": True, "changeSet": {"changes": [added_role()]},
                       "afterExecute": [{"status": "UPDATE_IN_PROGRESS"},
                                        {"status": "UPDATE_ROLLBACK_IN_PROGRESS", "resources": [failed]},
                                        {"status": "UPDATE_ROLLBACK_COMPLETE", "resources": [failed]}]})
    code, out = update_role(home, aws_env(moto, cfn))
    assert code == 1, out
    assert "Final stack status: UPDATE_ROLLBACK_COMPLETE" in out
    assert "Access denied for iam:UpdateAssumeRolePolicy" in out
    assert "Successfully updated" not in out
    assert ("[✘] the CloudFormation stack %s was not deployed: it ended in UPDATE_ROLLBACK_COMPLETE" % STACK) in out


def home_without_no_color(home):
    class H:
        def spawn(self, *args, env=None, timeout=60):
            e = dict(home.env, **(env or {}))
            e.pop("NO_COLOR", None)
            return pexpect.spawn(home.vx, list(args), env=e, encoding="utf-8", timeout=timeout, dimensions=(50, 200))
    return H()


def test_nested_change_sets_are_listed_with_markers(home, moto, cfn_standin):
    cs = "arn:aws:cloudformation:us-east-1:123456789012:changeSet/inner/1"
    cfn = cfn_standin({
        "stack": STACK, "exists": True,
        "changeSet": {"changes": [
            {"action": "Modify", "type": "AWS::CloudFormation::Stack", "logicalId": "Inner", "changeSetId": cs},
            {"action": "Remove", "type": "AWS::SNS::Topic", "logicalId": "Topic"},
            {"action": "Import", "type": "AWS::S3::Bucket", "logicalId": "Bucket"}]},
        "nestedChangeSets": {cs: {"stackName": STACK + "-Inner-1", "changes": [
            {"action": "Add", "type": "AWS::Lambda::Function", "logicalId": "Fn"}]}},
        "afterExecute": [{"status": "UPDATE_COMPLETE"}]})
    code, out = update_role(home, aws_env(moto, cfn))
    assert code == 0, out
    listing = out[out.index("Stack %s:" % STACK):out.index("Do you wish")]
    lines = [line for line in listing.replace("\r", "").split("\n")]
    # The Import change is an empty line.
    assert lines[:5] == ["Stack %s:" % STACK, "  - AWS::SNS::Topic Topic", "",
                         "  > Stack %s-Inner-1:" % STACK, "    + AWS::Lambda::Function Fn"], lines
    nested = [c for c in cfn.calls() if c["Action"] == "DescribeChangeSet" and c["ChangeSetName"] == cs]
    assert nested and all("StackName" not in c for c in nested)


def deletion_scenario(in_progress_polls):
    role = {"logicalId": ROLE, "physicalId": "velmora-role-1", "type": "AWS::IAM::Role",
            "status": "DELETE_IN_PROGRESS"}
    steps = [{"status": "DELETE_IN_PROGRESS", "resources": [role]}] * in_progress_polls
    return {"stack": STACK, "exists": True, "afterDelete": steps + [{"status": "DELETE_COMPLETE"}]}


def test_deletion_is_followed_to_delete_complete_through_the_stack_id(aws_home, cfn_standin):
    home = aws_home
    cfn = cfn_standin(deletion_scenario(2))
    r = home.run("aws-idc", "remove", env={"AWS_ENDPOINT_URL_CLOUDFORMATION": cfn.url})
    assert r.returncode == 0, r.stderr
    assert r.stdout == "DELETE_COMPLETE\n"
    # Redirected output: no control sequences and no colours at all.
    assert not ESC.search(r.stdout) and not ESC.search(r.stderr), (r.stdout, r.stderr)
    assert "Final stack status: DELETE_COMPLETE" in r.stderr
    looked_up = [c["StackName"] for c in cfn.calls() if c["Action"] == "DescribeStacks"]
    deleted_at = [c["Action"] for c in cfn.calls()].index("DeleteStack")
    assert looked_up[0] == STACK
    assert all(n.startswith("arn:aws:cloudformation:") for n in looked_up[1:]), looked_up
    assert deleted_at >= 1


@pytest.fixture()
def tmux():
    if not shutil.which("tmux"):
        pytest.skip("tmux is not installed")
    sock = "vx-idc-" + uuid.uuid4().hex[:8]
    yield sock
    subprocess.run(["tmux", "-L", sock, "kill-server"], capture_output=True)


def capture(sock):
    return subprocess.run(["tmux", "-L", sock, "capture-pane", "-p", "-t", "idc"], capture_output=True,
                          text=True).stdout


def wait_pane(sock, pred, timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        pane = capture(sock)
        if pred(pane):
            return pane
        time.sleep(0.1)
    raise AssertionError("pane never matched:\n" + capture(sock))


def test_live_display_in_tmux(aws_home, cfn_standin, tmux):
    home = aws_home
    cfn = cfn_standin(deletion_scenario(3))
    env = dict(home.env, AWS_ENDPOINT_URL_CLOUDFORMATION=cfn.url)
    env.pop("NO_COLOR", None)
    cmd = "env -i %s %s aws-idc remove; echo EXIT=$?; sleep 600" % (
        " ".join(shlex.quote("%s=%s" % kv) for kv in env.items()), shlex.quote(home.vx))
    subprocess.run(["tmux", "-L", tmux, "new-session", "-d", "-s", "idc", "-x", "160", "-y", "40", cmd], check=True)
    header = "Stack %s: DELETE_IN_PROGRESS - 1 resource in progress" % STACK

    # While in progress: one block, redrawn in place, the indicator under it.
    pane = wait_pane(tmux, lambda p: header in p)
    first = pane.splitlines()
    assert pane.count("Stack %s:" % STACK) == 1, pane
    i = [n for n, line in enumerate(first) if header in line][0]
    assert re.search(r"\d+s\s*$", first[i + 1].rstrip()) or re.search(r"\ds", first[i + 1]), pane
    later = wait_pane(tmux, lambda p: header in p and re.search(r" [2-9]s", p) is not None)
    assert later.count("Stack %s:" % STACK) == 1, later
    assert [n for n, line in enumerate(later.splitlines()) if header in line] == [i], later

    # Settled: block and indicator gone, the final status printed.
    done = wait_pane(tmux, lambda p: "EXIT=" in p)
    assert "EXIT=0" in done, done
    assert "Stack %s:" % STACK not in done, done
    assert "Final stack status: DELETE_COMPLETE" in done
    assert "DELETE_COMPLETE\nEXIT=0" in done.replace(" \n", "\n"), done
    assert not re.search(r"[˙·]", done), done


def test_dumb_terminal_gets_no_control_sequences(aws_home, cfn_standin):
    cfn = cfn_standin(deletion_scenario(1))
    env = dict(aws_home.env, AWS_ENDPOINT_URL_CLOUDFORMATION=cfn.url, TERM="dumb")
    env.pop("NO_COLOR", None)
    p = pexpect.spawn(aws_home.vx, ["aws-idc", "remove"], env=env, encoding="utf-8", timeout=60)
    p.expect(pexpect.EOF)
    p.close()
    assert p.exitstatus == 0, p.before
    assert "DELETE_COMPLETE" in p.before
    assert not ESC.search(p.before), repr(p.before)


def test_rolled_back_stack_fails_register_before_registering(home, moto, cfn_standin):
    from test_register import registrations
    failed = {"logicalId": ROLE, "physicalId": "velmora-role-1", "type": "AWS::IAM::Role", "status": "UPDATE_FAILED",
              "reason": "Access denied for iam:UpdateAssumeRolePolicy"}
    cfn = cfn_standin({"stack": STACK, "exists": True, "changeSet": {"changes": [added_role()]},
                       "afterExecute": [{"status": "UPDATE_ROLLBACK_IN_PROGRESS", "resources": [failed]},
                                        {"status": "UPDATE_ROLLBACK_COMPLETE", "resources": [failed]}]})
    p = home.spawn("aws-idc", "register", env=aws_env(moto, cfn))
    answer(p, "Please confirm you wish to run the registration process", "y\r")
    answer(p, "Please confirm or update the name of your AWS Organization", "\r")
    answer(p, "Please confirm you want to register the following AWS Organization", "y\r")
    answer(p, "Do you wish to continue?", "y\r")
    code, out = finish(p)
    assert code == 1, out
    assert "Final stack status: UPDATE_ROLLBACK_COMPLETE" in out
    assert "the CloudFormation stack %s was not deployed: it ended in UPDATE_ROLLBACK_COMPLETE" % STACK in out
    assert "Successfully registered" not in out
    assert registrations(home.api) == []


def test_ctrl_c_during_the_live_display_is_an_interrupt(home, moto, cfn_standin):
    cfn = cfn_standin({"stack": STACK, "exists": True, "changeSet": {"changes": [added_role()]},
                       "afterExecute": [{"status": "UPDATE_IN_PROGRESS"}] * 60 + [{"status": "UPDATE_COMPLETE"}]})
    p = home.spawn("aws-idc", "update-role", env=aws_env(moto, cfn))
    answer(p, "Please confirm you wish to run the role update process", "y\r")
    answer(p, "Do you wish to continue?", "y\r")
    p.expect_exact("UPDATE_IN_PROGRESS")
    p.send("\x03")
    code, out = finish(p)
    assert code == 1, out
    plain = re.sub("\x1b\\[[0-9;?]*[A-Za-z]", "", out)
    assert plain.rstrip().endswith("[✘] interrupt"), plain[-300:]
    assert "context canceled" not in plain
