"""aws-idc access end to end against the cloud API stand-in, through a
pseudo-terminal."""
import json

from conftest import ORG
from test_register import answer, finish


def graph(request=None):
    def acct(name, id_, roles):
        return {"arn": "arn:aws:organizations::1:account/" + id_, "id": id_, "name": name,
                "permissionSets": [{"arn": "arn:ps/" + r, "description": "", "name": r, "path": "/"} for r in roles]}
    prod = acct("prod", "111111111111", ["ReadOnly", "Admin"])
    if request:
        prod["permissionSets"][1]["request"] = request
    root = {"accounts": [prod], "arn": "arn:ou/root", "id": "r-1", "name": "Root",
            "childOrganizationalUnits": [
                {"accounts": [acct("development", "222222222222", ["Admin"])], "arn": "arn:ou/1", "id": "ou-1",
                 "name": "Dev", "childOrganizationalUnits": [
                     {"accounts": [acct("sandbox", "333333333333", ["Admin"])], "arn": "arn:ou/2", "id": "ou-2",
                      "name": "Sandbox", "childOrganizationalUnits": []}]}]}
    return [{"id": "o-other", "name": "Other", "rootOU": {"accounts": [], "arn": "a", "id": "r", "name": "R",
                                                         "childOrganizationalUnits": []},
             "ssoRegion": "us-east-1", "ssoStartURL": "https://other.awsapps.com/start"},
            {"id": "o-main", "name": "Main", "rootOU": root, "ssoRegion": "eu-west-1",
             "ssoStartURL": "https://d-main.awsapps.com/start"}]


def pick(p, question, text):
    p.expect_exact(question)
    p.send(text)
    p.send("\r")


def sent(home, path_end):
    return [r for r in home.api.requests() if r["path"].endswith(path_end)]


def test_request_with_reason_polls_until_active(home):
    home.api.set_org(ORG, orgGraphs=graph(), requestStatus="provisioning",
                     requestStatusSequence=["provisioning", "active"],
                     preflight={"entitlementGroups": [{"approvalMode": "none", "defaultDuration": 3600,
                                                       "maxDuration": 3600, "entitlements": [], "policyId": "p",
                                                       "requirements": ["reason"]}]})
    p = home.spawn("aws-idc", "access")
    pick(p, "Select an org", "Main")
    p.expect_exact("Select an account")
    # Flattened depth first; labels padded to the longest name (development).
    p.expect_exact("prod        (111111111111)")
    p.expect_exact("development (222222222222)")
    p.expect_exact("sandbox     (333333333333)")
    p.send("development\r")
    pick(p, "Select an Role", "Admin")
    p.expect_exact("This entitlement requires a reason for access")
    p.send("\r")  # refused: at least one character
    p.expect_exact("value is too short")
    p.send("on call\r")
    p.expect_exact("Request submitted")
    p.expect_exact("kesto --sso --sso-start-url https://d-main.awsapps.com/start --sso-region eu-west-1 "
                   "--account-id 222222222222 --role-name Admin")
    code, out = finish(p)
    assert code == 0, out
    [create] = sent(home, "/resources/aws-idc/requests")
    assert json.loads(create["body"]) == {"entitlements": [{"accountId": "222222222222", "permissionSetName": "Admin"}],
                                          "requirements": {"reason": "on call"}}
    assert len([r for r in home.api.requests() if "/resources/aws-idc/requests/" in r["path"]]) == 2


def test_existing_active_request_and_pending_approval(home):
    existing = {"durationSeconds": 3600, "id": "e1", "requestId": "r0", "status": "active",
                "startedAt": "2020-01-01T00:00:00Z"}
    home.api.set_org(ORG, orgGraphs=graph(existing), requestStatus="pending_approval")
    p = home.spawn("aws-idc", "access")
    pick(p, "Select an org", "Main")
    pick(p, "Select an account", "prod")
    pick(p, "Select an Role", "Admin")
    p.expect_exact("You already have a request for this entitlement")
    p.expect(r"STATUS\s+DURATION\s+REMAINING TIME")
    p.expect(r"active\s+1h0m0s\s+-\d+h")  # long run out
    p.expect_exact("--account-id 111111111111 --role-name Admin")
    p.expect_exact("Request submitted")
    code, out = finish(p)
    assert code == 0, out
    [create] = sent(home, "/resources/aws-idc/requests")
    assert "requirements" not in json.loads(create["body"])
    # Awaiting approval: no polling, no further output.
    assert not [r for r in home.api.requests() if "/resources/aws-idc/requests/" in r["path"]]
    assert "kesto" not in out


def test_ending_states_and_empty_answers(home):
    home.api.set_org(ORG, orgGraphs=[])
    r = home.run("aws-idc", "access")
    assert r.returncode == 1 and "no orgs connected" in r.stderr

    home.api.set_org(ORG, orgGraphs=graph(), requestStatusSequence=["failed"])
    p = home.spawn("aws-idc", "access")
    pick(p, "Select an org", "Main")
    pick(p, "Select an account", "sandbox")
    pick(p, "Select an Role", "Admin")
    p.expect_exact("Access could not be provided because request is in status: failed")
    code, out = finish(p)
    assert code == 0, out

    # A preflight without entitlement groups ends with an error.
    home.api.set_org(ORG, preflight={"entitlementGroups": []})
    p = home.spawn("aws-idc", "access")
    pick(p, "Select an org", "Main")
    pick(p, "Select an account", "sandbox")
    pick(p, "Select an Role", "Admin")
    p.expect_exact("the access request preflight returned no entitlement group")
    code, out = finish(p)
    assert code == 1, out

    # An access request without requested entitlements ends with an error.
    home.api.set_org(ORG, preflight=None)
    home.api.fail("POST", "/v1/org/%s/resources/aws-idc/requests" % ORG, 200,
                  {"id": "r9", "reason": "", "requestEntitlements": [], "requestedAt": "2025-01-01T00:00:00Z",
                   "requestor": {"id": "u", "email": "u@example.test"}})
    p = home.spawn("aws-idc", "access")
    pick(p, "Select an org", "Main")
    pick(p, "Select an account", "sandbox")
    pick(p, "Select an Role", "Admin")
    p.expect_exact("access request r9 holds no requested entitlement")
    code, out = finish(p)
    assert code == 1, out
