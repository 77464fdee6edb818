"""lib/aws's configuration resolution against botocore's, case by case: the
environment and the shared files of each case are given to aws_probe
("resolve": region, profile, retry settings, each service's endpoint and
signing region, the credentials' key id; no request is sent) and to a
botocore session, and the answers compared. The cases where vx answers
otherwise on purpose are listed in KEPT with the reason; any other
difference fails."""
import json
import os
import subprocess

import pytest

from conftest import PROBE, clean_env

botocore = pytest.importorskip("botocore")
import botocore.config  # noqa: E402
import botocore.exceptions  # noqa: E402
import botocore.session  # noqa: E402

# vx's config key, botocore's service name, an operation, its arguments and
# the path botocore adds to the endpoint for it.
SERVICES = [
    ("cloudformation", "cloudformation", "describe_stacks", {}, "/"),
    ("sts", "sts", "get_caller_identity", {}, "/"),
    ("iam", "iam", "get_role", {"RoleName": "r"}, "/"),
    ("organizations", "organizations", "describe_organization", {}, "/"),
    ("sso_admin", "sso-admin", "list_instances", {}, "/"),
    ("ssm", "ssm", "put_parameter", {"Name": "n", "Value": "v"}, "/"),
    ("cloudwatch_logs", "logs", "filter_log_events", {"logGroupName": "g"}, "/"),
    ("lambda", "lambda", "invoke", {"FunctionName": "f"}, "/2015-03-31/functions/f/invocations"),
    ("s3", "s3", "head_object", {"Bucket": "b", "Key": "k"}, "/b/k"),
]

KEYS = "aws_access_key_id = AKID{0}\naws_secret_access_key = s\n"
PROC = ("credential_process = sh -c 'echo {{\\\"Version\\\":1,\\\"AccessKeyId\\\":\\\"AKID{0}\\\","
        "\\\"SecretAccessKey\\\":\\\"s\\\"}}'\n")

# name, environment, ~/.aws/config, ~/.aws/credentials
CASES = [
    ("nothing set", {}, "", ""),
    ("AWS_REGION", {"AWS_REGION": "eu-west-1"}, "", ""),
    ("AWS_DEFAULT_REGION", {"AWS_DEFAULT_REGION": "eu-west-2"}, "", ""),
    ("AWS_REGION before AWS_DEFAULT_REGION", {"AWS_REGION": "eu-west-1", "AWS_DEFAULT_REGION": "eu-west-2"}, "", ""),
    ("profile region", {}, "[default]\nregion = ap-south-1\n", ""),
    ("environment region before the profile's", {"AWS_REGION": "eu-west-1"}, "[default]\nregion = ap-south-1\n", ""),
    ("empty AWS_REGION", {"AWS_REGION": ""}, "[default]\nregion = ap-south-1\n", ""),
    ("AWS_PROFILE", {"AWS_PROFILE": "dev"}, "[profile dev]\nregion = eu-north-1\n", ""),
    ("AWS_DEFAULT_PROFILE before AWS_PROFILE", {"AWS_PROFILE": "dev", "AWS_DEFAULT_PROFILE": "ops"},
     "[profile dev]\nregion = eu-north-1\n[profile ops]\nregion = eu-south-1\n", ""),
    ("missing named profile", {"AWS_PROFILE": "nope"}, "", ""),
    ("default section written as [profile default]", {}, "[profile default]\nregion = ca-central-1\n", ""),
    ("[default] and [profile default]", {}, "[default]\nregion = ca-central-1\n[profile default]\nregion = "
     "us-west-1\n", ""),
    ("[profile default] and [default]", {}, "[profile default]\nregion = us-west-1\n[default]\nregion = "
     "ca-central-1\n", ""),
    ("named section without the profile prefix", {"AWS_PROFILE": "dev"}, "[dev]\nregion = eu-north-1\n", ""),
    ("comments and spacing", {}, "# top\n[default]\n  region=eu-west-3   ; note\n", ""),
    ("key: value", {}, "[default]\nregion: eu-west-3\n", ""),
    ("AWS_CONFIG_FILE", {"AWS_CONFIG_FILE": "{home}/other"}, "", ""),
    ("environment keys", {"AWS_ACCESS_KEY_ID": "AKIDENV", "AWS_SECRET_ACCESS_KEY": "s", "AWS_DEFAULT_REGION": "eu-west-1"},
     "", ""),
    ("a lone environment key id", {"AWS_ACCESS_KEY_ID": "AKIDENV", "AWS_DEFAULT_REGION": "eu-west-1"}, "",
     "[default]\n" + KEYS.format("FILE")),
    ("environment keys before the files", {"AWS_ACCESS_KEY_ID": "AKIDENV", "AWS_SECRET_ACCESS_KEY": "s",
                                           "AWS_DEFAULT_REGION": "eu-west-1"}, "", "[default]\n" + KEYS.format("FILE")),
    ("an explicit profile sets the environment keys aside",
     {"AWS_ACCESS_KEY_ID": "AKIDENV", "AWS_SECRET_ACCESS_KEY": "s", "AWS_PROFILE": "dev", "AWS_DEFAULT_REGION": "eu-west-1"},
     "", "[dev]\n" + KEYS.format("DEV")),
    ("credentials file keys", {"AWS_DEFAULT_REGION": "eu-west-1"}, "", "[default]\n" + KEYS.format("FILE")),
    ("config file keys", {"AWS_DEFAULT_REGION": "eu-west-1"}, "[default]\n" + KEYS.format("CONF"), ""),
    ("credentials file before config file", {"AWS_DEFAULT_REGION": "eu-west-1"}, "[default]\n" + KEYS.format("CONF"),
     "[default]\n" + KEYS.format("FILE")),
    ("credential_process", {"AWS_DEFAULT_REGION": "eu-west-1"}, "[default]\n" + PROC.format("PROC"), ""),
    ("credentials file keys before credential_process", {"AWS_DEFAULT_REGION": "eu-west-1"},
     "[default]\n" + PROC.format("PROC"), "[default]\n" + KEYS.format("FILE")),
    ("AWS_SHARED_CREDENTIALS_FILE", {"AWS_DEFAULT_REGION": "eu-west-1", "AWS_SHARED_CREDENTIALS_FILE": "{home}/creds"}, "",
     ""),
    ("AWS_ENDPOINT_URL", {"AWS_DEFAULT_REGION": "eu-west-1", "AWS_ENDPOINT_URL": "http://127.0.0.1:5000"}, "", ""),
    ("AWS_ENDPOINT_URL with a path", {"AWS_DEFAULT_REGION": "eu-west-1", "AWS_ENDPOINT_URL": "http://127.0.0.1:5000/prefix"},
     "", ""),
    ("service endpoint from the environment", {"AWS_DEFAULT_REGION": "eu-west-1",
                                               "AWS_ENDPOINT_URL_CLOUDFORMATION": "http://127.0.0.1:5001",
                                               "AWS_ENDPOINT_URL": "http://127.0.0.1:5000"}, "", ""),
    ("profile endpoint_url", {"AWS_DEFAULT_REGION": "eu-west-1"}, "[default]\nendpoint_url = http://127.0.0.1:5002\n", ""),
    ("services section", {"AWS_DEFAULT_REGION": "eu-west-1"},
     "[default]\nservices = local\n[services local]\nsts =\n  endpoint_url = http://127.0.0.1:5003\n"
     "cloudwatch_logs =\n  endpoint_url = http://127.0.0.1:5004\n", ""),
    ("environment service endpoint before the services section",
     {"AWS_DEFAULT_REGION": "eu-west-1", "AWS_ENDPOINT_URL_STS": "http://127.0.0.1:5005"},
     "[default]\nservices = local\n[services local]\nsts =\n  endpoint_url = http://127.0.0.1:5003\n", ""),
    ("AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", {"AWS_DEFAULT_REGION": "eu-west-1", "AWS_ENDPOINT_URL": "http://127.0.0.1:5000",
                                             "AWS_IGNORE_CONFIGURED_ENDPOINT_URLS": "true"}, "", ""),
    ("FIPS", {"AWS_DEFAULT_REGION": "eu-west-1", "AWS_USE_FIPS_ENDPOINT": "true"}, "", ""),
    ("dual-stack", {"AWS_DEFAULT_REGION": "eu-west-1", "AWS_USE_DUALSTACK_ENDPOINT": "true"}, "", ""),
    ("FIPS and dual-stack from the profile", {"AWS_DEFAULT_REGION": "us-east-1"},
     "[default]\nuse_fips_endpoint = true\nuse_dualstack_endpoint = true\n", ""),
    ("GovCloud FIPS", {"AWS_DEFAULT_REGION": "us-gov-west-1", "AWS_USE_FIPS_ENDPOINT": "true"}, "", ""),
    ("GovCloud dual-stack", {"AWS_DEFAULT_REGION": "us-gov-east-1", "AWS_USE_DUALSTACK_ENDPOINT": "true"}, "", ""),
    ("China", {"AWS_DEFAULT_REGION": "cn-northwest-1"}, "", ""),
    ("isolated partition", {"AWS_DEFAULT_REGION": "us-iso-east-1"}, "", ""),
    ("sts_regional_endpoints legacy", {"AWS_DEFAULT_REGION": "eu-west-1", "AWS_STS_REGIONAL_ENDPOINTS": "legacy"}, "", ""),
    ("sts_regional_endpoints legacy in a newer region", {"AWS_DEFAULT_REGION": "ap-east-1"},
     "[default]\nsts_regional_endpoints = legacy\n", ""),
    ("AWS_MAX_ATTEMPTS", {"AWS_DEFAULT_REGION": "eu-west-1", "AWS_MAX_ATTEMPTS": "7"}, "", ""),
    ("profile max_attempts and retry_mode", {"AWS_DEFAULT_REGION": "eu-west-1"},
     "[default]\nmax_attempts = 4\nretry_mode = adaptive\n", ""),
    ("AWS_RETRY_MODE standard", {"AWS_DEFAULT_REGION": "eu-west-1", "AWS_RETRY_MODE": "standard"}, "", ""),
    ("environment max_attempts before the profile's", {"AWS_DEFAULT_REGION": "eu-west-1", "AWS_MAX_ATTEMPTS": "2"},
     "[default]\nmax_attempts = 6\n", ""),
]

# The cases where vx answers otherwise on purpose.
KEPT = {
    "nothing set": "botocore's default retry mode is legacy with 5 attempts, vx's the standard mode with 3 (the AWS "
                   "CLI v2's default); without a region botocore sends STS and S3 to their global endpoints, vx "
                   "asks for a region",
    "AWS_REGION": "botocore reads AWS_DEFAULT_REGION alone; vx reads AWS_REGION first, as the AWS CLI v2 and the "
                  "SDKs do",
    "AWS_REGION before AWS_DEFAULT_REGION": "the same: AWS_REGION is read first",
    "environment region before the profile's": "the same: AWS_REGION is read",
    "[default] and [profile default]": "botocore takes whichever of the two comes last in the file; vx takes "
                                       "[default] wherever it stands",
    "a lone environment key id": "both refuse the key id without a secret: vx when the configuration is loaded, "
                                 "botocore when credentials are first asked for",
}

def vx_resolve(env):
    out = subprocess.run([PROBE, "resolve"], env=env, capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    r = json.loads(out.stdout)
    if "error" in r:
        return {"error": True}
    ok = r["ok"]
    eps = {}
    for key, *_ in SERVICES:
        e = ok["endpoints"][key]
        eps[key] = "error" if "error" in e else (e["url"].rstrip("/"), e["signing"])
    c = ok["credentials"]
    creds = c["AccessKeyId"] if "AccessKeyId" in c else ("none" if c.get("none") else "error")
    return {"region": ok["region"] or None, "profile": ok["profile"], "max_attempts": ok["max_attempts"],
            "retry_mode": ok["retry_mode"], "endpoints": eps, "credentials": creds}


class _Stop(Exception):
    pass


def botocore_resolve(env):
    saved = dict(os.environ)
    os.environ.clear()
    os.environ.update(env)
    try:
        session = botocore.session.Session()
        try:
            session.get_scoped_config()
        except botocore.exceptions.ProfileNotFound:
            return {"error": True}
        region = session.get_config_variable("region")
        eps, retries = {}, None
        for key, name, op, args, path in SERVICES:
            try:
                client = session.create_client(name, region_name=region, aws_access_key_id="a",
                                               aws_secret_access_key="b",
                                               config=botocore.config.Config(s3={"addressing_style": "path"}))
            except Exception:
                eps[key] = "error"
                continue
            retries = retries or client.meta.config.retries
            seen = {}

            def capture(request, **_):
                seen["url"], seen["auth"] = request.url, request.headers.get("Authorization", b"")
                raise _Stop()

            client.meta.events.register("before-send", capture)
            try:
                getattr(client, op)(**args)
            except _Stop:
                url = seen["url"]
                url = url[: -len(path)] if path != "/" and url.endswith(path) else url
                auth = seen["auth"].decode() if isinstance(seen["auth"], bytes) else seen["auth"]
                eps[key] = (url.rstrip("/"), auth.split("Credential=")[1].split("/")[2])
            except Exception:
                eps[key] = "error"
        try:
            creds = session.get_credentials()
            creds = creds.access_key if creds else "none"
        except Exception:
            creds = "error"
        mode = (retries or {}).get("mode", "legacy")
        attempts = (retries or {}).get("total_max_attempts", 5 if mode == "legacy" else 3)
        return {"region": region, "profile": session.profile or "default", "max_attempts": attempts,
                "retry_mode": "standard" if mode == "legacy" else mode, "endpoints": eps, "credentials": creds}
    finally:
        os.environ.clear()
        os.environ.update(saved)


def _flat(answer):
    out = {k: v for k, v in answer.items() if k != "endpoints"}
    for svc, ep in answer.get("endpoints", {}).items():
        out["endpoint " + svc] = ep
    return out


@pytest.mark.parametrize("name,env,config,credentials", CASES, ids=[c[0] for c in CASES])
def test_resolution_matches_botocore(probe_bin, tmp_path, name, env, config, credentials):
    home = tmp_path
    (home / ".aws").mkdir()
    (home / ".aws" / "config").write_text(config)
    (home / ".aws" / "credentials").write_text(credentials)
    env = {k: v.replace("{home}", str(home)) for k, v in env.items()}
    if "AWS_CONFIG_FILE" in env:
        (home / "other").write_text("[default]\nregion = sa-east-1\n")
    if "AWS_SHARED_CREDENTIALS_FILE" in env:
        (home / "creds").write_text("[default]\n" + KEYS.format("OTHER"))
    full = clean_env(home, **env)
    ours, theirs = vx_resolve(full), botocore_resolve(full)
    # botocore's retry defaults (legacy, 5 attempts) differ from vx's (the
    # AWS CLI v2's standard, 3): compared where a case sets them, and once
    # (KEPT) where none does.
    sets_retries = any(k in env for k in ("AWS_MAX_ATTEMPTS", "AWS_RETRY_MODE")) or "max_attempts" in config or \
        "retry_mode" in config
    if not sets_retries and name != "nothing set":
        for d in (ours, theirs):
            d.pop("max_attempts", None)
            d.pop("retry_mode", None)
    ours, theirs = _flat(ours), _flat(theirs)
    diff = {k: (ours.get(k), theirs.get(k)) for k in sorted(set(ours) | set(theirs)) if ours.get(k) != theirs.get(k)}
    if name in KEPT:
        assert diff, f"{name}: vx and botocore now agree; remove it from KEPT"
        return
    assert not diff, "\n".join(f"{k}: vx {a!r}, botocore {b!r}" for k, (a, b) in diff.items())
