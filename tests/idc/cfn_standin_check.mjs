// The scripted CloudFormation stand-in as the AWS SDK for JavaScript reads
// it: the answers vx's deployer is tested against parse into the fields a
// real client sees, and errors carry CloudFormation's codes.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { writeFileSync, mkdtempSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, "peers", "package.json"));
let cf;
try {
  cf = require("@aws-sdk/client-cloudformation");
} catch {
  cf = null;
}

const STACK = "app";
const NESTED_CS = "arn:aws:cloudformation:us-east-1:123456789012:changeSet/inner/1";
const scenario = {
  stack: STACK,
  exists: false,
  changeSet: {
    polls: 1,
    changes: [
      { action: "Add", type: "AWS::IAM::Role", logicalId: "Role" },
      { action: "Modify", type: "AWS::CloudFormation::Stack", logicalId: "Inner", changeSetId: NESTED_CS },
    ],
  },
  nestedChangeSets: { [NESTED_CS]: { stackName: "app-Inner-1", changes: [{ action: "Remove", type: "AWS::SNS::Topic", logicalId: "T" }] } },
  afterExecute: [
    { status: "CREATE_IN_PROGRESS" },
    { status: "ROLLBACK_COMPLETE", resources: [{ logicalId: "Role", physicalId: "r-1", type: "AWS::IAM::Role", status: "CREATE_FAILED", reason: "Access denied" }] },
  ],
  afterDelete: [{ status: "DELETE_IN_PROGRESS" }, { status: "DELETE_COMPLETE" }],
};

let proc, client;

before(async () => {
  if (!cf) return;
  const dir = mkdtempSync(join(tmpdir(), "cfn-standin-"));
  const path = join(dir, "scenario.json");
  writeFileSync(path, JSON.stringify(scenario));
  proc = spawn("python3", [join(here, "cfn_standin.py"), "--scenario", path], { stdio: ["ignore", "pipe", "inherit"] });
  const line = await new Promise((resolve) => createInterface({ input: proc.stdout }).once("line", resolve));
  const url = line.split(" ").pop();
  client = new cf.CloudFormationClient({
    endpoint: url, region: "us-east-1", maxAttempts: 1,
    credentials: { accessKeyId: "AKIDTEST", secretAccessKey: "secret" },
  });
});

after(() => proc?.kill());

const skip = cf ? false : "the pinned @aws-sdk/client-cloudformation is not installed (scripts/setup-peers.sh)";

test("a stack that does not exist is a ValidationError", { skip }, async () => {
  await assert.rejects(client.send(new cf.DescribeStacksCommand({ StackName: STACK })), (e) => {
    assert.equal(e.name, "ValidationError");
    assert.match(e.message, /does not exist/);
    return true;
  });
});

test("change set, nested change set, execution, rollback, deletion", { skip }, async () => {
  const created = await client.send(new cf.CreateChangeSetCommand({
    StackName: STACK, ChangeSetName: "app-1", ChangeSetType: "CREATE", TemplateBody: "Resources: {}\n",
    IncludeNestedStacks: true, Capabilities: ["CAPABILITY_NAMED_IAM", "CAPABILITY_AUTO_EXPAND"],
  }));
  assert.match(created.Id, /changeSet\/app-1\//);

  let cs = await client.send(new cf.DescribeChangeSetCommand({ ChangeSetName: "app-1", StackName: STACK }));
  assert.equal(cs.Status, "CREATE_IN_PROGRESS");
  cs = await client.send(new cf.DescribeChangeSetCommand({ ChangeSetName: "app-1", StackName: STACK }));
  assert.equal(cs.Status, "CREATE_COMPLETE");
  assert.equal(cs.StackName, STACK);
  assert.deepEqual(cs.Changes.map((c) => [c.ResourceChange.Action, c.ResourceChange.ResourceType, c.ResourceChange.LogicalResourceId, c.ResourceChange.ChangeSetId]),
    [["Add", "AWS::IAM::Role", "Role", undefined], ["Modify", "AWS::CloudFormation::Stack", "Inner", NESTED_CS]]);

  const nested = await client.send(new cf.DescribeChangeSetCommand({ ChangeSetName: NESTED_CS }));
  assert.equal(nested.StackName, "app-Inner-1");
  assert.equal(nested.Changes[0].ResourceChange.Action, "Remove");

  await client.send(new cf.ExecuteChangeSetCommand({ ChangeSetName: "app-1", StackName: STACK }));
  let s = (await client.send(new cf.DescribeStacksCommand({ StackName: STACK }))).Stacks[0];
  assert.equal(s.StackStatus, "CREATE_IN_PROGRESS");
  assert.match(s.StackId, /^arn:aws:cloudformation:/);
  assert.match(s.ChangeSetId, /changeSet\/app-1\//);
  const id = s.StackId;
  s = (await client.send(new cf.DescribeStacksCommand({ StackName: id }))).Stacks[0];
  assert.equal(s.StackStatus, "ROLLBACK_COMPLETE");
  const res = (await client.send(new cf.DescribeStackResourcesCommand({ StackName: STACK }))).StackResources;
  assert.deepEqual(res.map((r) => [r.LogicalResourceId, r.PhysicalResourceId, r.ResourceStatus, r.ResourceStatusReason]),
    [["Role", "r-1", "CREATE_FAILED", "Access denied"]]);

  await client.send(new cf.DeleteStackCommand({ StackName: STACK }));
  s = (await client.send(new cf.DescribeStacksCommand({ StackName: STACK }))).Stacks[0];
  assert.equal(s.StackStatus, "DELETE_IN_PROGRESS");
  // Gone by name, still described by its ID.
  await assert.rejects(client.send(new cf.DescribeStacksCommand({ StackName: STACK })), { name: "ValidationError" });
  s = (await client.send(new cf.DescribeStacksCommand({ StackName: id }))).Stacks[0];
  assert.equal(s.StackStatus, "DELETE_COMPLETE");
});
