#!/usr/bin/env python3
"""Prints the endpoint table lib/aws/endpoints_test.cpp checks, as botocore
resolves it: every service vx calls, in one region per partition, plain,
FIPS, dual-stack and both. Each request is stopped before it is sent.

    python3 tests/aws/endpoint_table.py [region ...]
"""
import sys

import botocore.config
import botocore.session

# botocore's service name, vx's ServiceInfo, an operation and its arguments.
SERVICES = [
    ("cloudformation", "kCloudFormation", "describe_stacks", {}),
    ("sts", "kSTS", "get_caller_identity", {}),
    ("iam", "kIAM", "get_role", {"RoleName": "r"}),
    ("organizations", "kOrganizations", "describe_organization", {}),
    ("sso-admin", "kSSOAdmin", "list_instances", {}),
    ("sso", "kSSO", "list_accounts", {"accessToken": "t"}),
    ("sso-oidc", "kSSOOIDC", "create_token", {"clientId": "a", "clientSecret": "b", "grantType": "c"}),
    ("ssm", "kSSM", "put_parameter", {"Name": "n", "Value": "v"}),
    ("logs", "kLogs", "filter_log_events", {"logGroupName": "g"}),
    ("lambda", "kLambda", "invoke", {"FunctionName": "f"}),
    ("s3", "kS3", "head_object", {"Bucket": "b", "Key": "k"}),
]
VARIANTS = ["kPlain", "kFips", "kDualStack", "kFipsDualStack"]
REGIONS = ["eu-west-1", "us-east-1", "us-gov-west-1", "cn-north-1", "us-iso-east-1", "us-isob-east-1",
           "eusc-de-east-1"]


class Stop(Exception):
    pass


def resolve(session, region, service, op, args, fips, dual):
    cfg = botocore.config.Config(use_fips_endpoint=fips, use_dualstack_endpoint=dual,
                                 retries={"max_attempts": 1}, s3={"addressing_style": "path"})
    client = session.create_client(service, region_name=region, config=cfg, aws_access_key_id="a",
                                   aws_secret_access_key="b")
    seen = {}

    def capture(request, **_):
        seen["url"] = request.url
        seen["auth"] = request.headers.get("Authorization", b"")
        raise Stop()

    client.meta.events.register("before-send", capture)
    try:
        getattr(client, op)(**args)
    except Stop:
        auth = seen["auth"].decode() if isinstance(seen["auth"], bytes) else seen["auth"]
        signing = auth.split("Credential=")[1].split("/")[2] if "Credential=" in auth else region
        return seen["url"].split("/")[2], signing
    except Exception:  # the variant does not exist
        return "", ""


def main():
    session = botocore.session.Session()
    for region in sys.argv[1:] or REGIONS:
        for service, info, op, args in SERVICES:
            for i, variant in enumerate(VARIANTS):
                host, signing = resolve(session, region, service, op, args, bool(i & 1), bool(i & 2))
                print(f'{{"{region}", &services::{info}, {variant}, "{host}", "{signing}"}},')


if __name__ == "__main__":
    main()
