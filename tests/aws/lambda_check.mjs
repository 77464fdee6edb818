// The Lambda stand-in (lambda_standin/standin.py) answers what the AWS SDK
// for JavaScript's Lambda client parses, and lib/aws's Invoke reads the same
// answers (function error, log tail, payload, missing function).
//   node lambda_check.mjs <path to aws_probe>
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFile } from "node:child_process";
import { promisify } from "node:util";
import { createRequire } from "node:module";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "peers/"));
// Peers come from scripts/setup-peers.sh (npm ci in peers/); without them the
// tests are skipped with that reason.
function load(name) {
  try {
    return require(name);
  } catch (e) {
    return null;
  }
}
const { LambdaClient, InvokeCommand } = load("@aws-sdk/client-lambda") ?? {};
const skip = LambdaClient ? false : "npm peers missing: run scripts/setup-peers.sh";

const probeBin = process.argv[2];
const dir = mkdtempSync(join(tmpdir(), "vx-lambda-"));
const LOG = "START RequestId: 1 Version: $LATEST\nTraceback: boom\nEND RequestId: 1\n";
const DESCRIBE = { response: { provider: { publisher: "vx", name: "aws", version: "v1" }, healthy: true } };
let proc, endpoint;

before(async () => {
  if (skip) return;
  const fns = join(dir, "functions.json");
  writeFileSync(fns, JSON.stringify({
    "vx-handler-vx-aws": { payload: DESCRIBE, log: "START\nEND\n" },
    broken: { functionError: "Unhandled", payload: { errorMessage: "boom", errorType: "Error" }, log: LOG },
    echo: { echo: true },
  }));
  proc = spawn("python3", [join(here, "lambda_standin", "standin.py"), "--functions", fns,
                           "--access-key", "AKIDLAMBDA", "--secret-key", "lambda-secret"],
               { stdio: ["ignore", "pipe", "inherit"] });
  const line = await new Promise((resolve) => createInterface({ input: proc.stdout }).once("line", resolve));
  endpoint = line.replace("listening on ", "");
});

after(() => proc?.kill());

const sdk = () => new LambdaClient({
  endpoint: () => endpoint, region: "us-east-1",
  credentials: { accessKeyId: "AKIDLAMBDA", secretAccessKey: "lambda-secret" },
});

async function probe(input, env = {}) {
  const { stdout } = await promisify(execFile)(probeBin, ["lambda.Invoke", JSON.stringify(input)], {
    timeout: 60000,
    env: { PATH: process.env.PATH, HOME: dir, AWS_EC2_METADATA_DISABLED: "true", AWS_REGION: "us-east-1",
           AWS_ENDPOINT_URL_LAMBDA: endpoint, AWS_ACCESS_KEY_ID: "AKIDLAMBDA",
           AWS_SECRET_ACCESS_KEY: "lambda-secret", ...env },
  });
  return JSON.parse(stdout);
}

test("the SDK reads the stand-in's answers", { skip }, async () => {
  const ok = await sdk().send(new InvokeCommand({ FunctionName: "vx-handler-vx-aws", LogType: "Tail",
                                                  Payload: JSON.stringify({ type: "describe", data: {} }) }));
  assert.equal(ok.StatusCode, 200);
  assert.equal(ok.FunctionError, undefined);
  assert.deepEqual(JSON.parse(Buffer.from(ok.Payload).toString()), DESCRIBE);
  assert.equal(Buffer.from(ok.LogResult, "base64").toString(), "START\nEND\n");
  assert.equal(ok.ExecutedVersion, "$LATEST");

  const bad = await sdk().send(new InvokeCommand({ FunctionName: "broken", LogType: "Tail", Payload: "{}" }));
  assert.equal(bad.FunctionError, "Unhandled");
  assert.equal(Buffer.from(bad.LogResult, "base64").toString(), LOG);

  await assert.rejects(sdk().send(new InvokeCommand({ FunctionName: "missing", Payload: "{}" })),
                       (e) => e.name === "ResourceNotFoundException" && /Function not found/.test(e.message));
  const wrongKey = new LambdaClient({ endpoint: () => endpoint, region: "us-east-1",
                                      credentials: { accessKeyId: "AKIDLAMBDA", secretAccessKey: "nope" } });
  await assert.rejects(wrongKey.send(new InvokeCommand({ FunctionName: "echo", Payload: "{}" })),
                       (e) => e.name === "InvalidSignatureException");
});

test("lib/aws Invoke reads payload, function error and log tail", { skip }, async () => {
  const payload = JSON.stringify({ type: "describe", data: {} });
  const ok = (await probe({ FunctionName: "vx-handler-vx-aws", LogType: "Tail", Payload: payload })).ok;
  assert.equal(ok.StatusCode, 200);
  assert.equal(ok.FunctionError, "");
  assert.deepEqual(JSON.parse(ok.Payload), DESCRIBE);

  const bad = (await probe({ FunctionName: "broken", LogType: "Tail", Payload: payload })).ok;
  assert.equal(bad.FunctionError, "Unhandled");
  assert.equal(Buffer.from(bad.LogResult, "base64").toString(), LOG);

  const echo = (await probe({ FunctionName: "arn:aws:lambda:us-east-1:123456789012:function:echo",
                              Payload: payload })).ok;
  assert.equal(echo.Payload, payload);

  const missing = await probe({ FunctionName: "missing", Payload: "{}" });
  assert.equal(missing.code, "ResourceNotFoundException", JSON.stringify(missing));
  assert.equal(missing.status, 404);

  const unsigned = await probe({ FunctionName: "echo", Payload: "{}" }, { AWS_SECRET_ACCESS_KEY: "nope" });
  assert.equal(unsigned.code, "InvalidSignatureException");

  const seen = await (await fetch(endpoint + "/_standin/invocations")).json();
  const ours = seen.filter((i) => i.function === "vx-handler-vx-aws");
  assert.ok(ours.some((i) => i.payload === payload && i.logType === "Tail" && i.invocationType === "RequestResponse"));
});
