// lib/aws S3 against @20minutes/s3rver, which checks SigV4 header
// signatures and presigned URLs.
//   node s3rver_check.mjs <path to aws_probe>
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { createRequire } from "node:module";
import { mkdtempSync, writeFileSync, readFileSync, mkdirSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { tmpdir } from "node:os";
import { join } from "node:path";
import net from "node:net";

const require = createRequire(new URL("./peers/", import.meta.url));
// Peers come from scripts/setup-peers.sh (npm ci in peers/); without them the
// tests are skipped with that reason.
function load(name) {
  try {
    return require(name);
  } catch (e) {
    return null;
  }
}
const S3rver = load("@20minutes/s3rver");
const skip = S3rver ? false : "npm peers missing: run scripts/setup-peers.sh";

const probeBin = process.argv[2];
const dir = mkdtempSync(join(tmpdir(), "vx-s3rver-"));
const bucket = "bootstrap-bucket";
let server, endpoint;

async function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Asynchronous: the server runs in this process and must keep answering.
async function probe(op, input, env = {}) {
  const { stdout } = await promisify(execFile)(probeBin, [op, JSON.stringify(input)], {
    timeout: 60000,
    env: {
      PATH: process.env.PATH,
      HOME: dir,
      AWS_EC2_METADATA_DISABLED: "true",
      AWS_ENDPOINT_URL: endpoint,
      AWS_REGION: "us-east-1",
      AWS_ACCESS_KEY_ID: "S3RVER",
      AWS_SECRET_ACCESS_KEY: "S3RVER",
      ...env,
    },
  });
  return JSON.parse(stdout);
}

before(async () => {
  if (skip) return;
  const port = await freePort();
  server = new S3rver({ address: "127.0.0.1", port, silent: true, directory: join(dir, "data"),
                        configureBuckets: [{ name: bucket }] });
  await server.run();
  endpoint = `http://127.0.0.1:${port}`;
});

after(async () => {
  if (server) await server.close();
});

test("HeadObject of a missing object is a recognisable 404", { skip }, async () => {
  const r = await probe("s3.HeadObject", { Bucket: bucket, Key: "providers/none/handler.zip" });
  assert.deepEqual(r, { ok: { NotFound: true } });
});

test("PutObject streamed from a file, HeadObject and GetObject agree", { skip }, async () => {
  const data = randomBytes(2 * 1024 * 1024 + 3);
  const src = join(dir, "handler.zip");
  writeFileSync(src, data);
  const key = "registry.example/v1alpha1/providers/vx/aws/v1.0.0/handler.zip";
  const put = await probe("s3.PutObject", { Bucket: bucket, Key: key, FilePath: src, ContentType: "application/zip" });
  assert.ok(put.ok, JSON.stringify(put));
  const head = await probe("s3.HeadObject", { Bucket: bucket, Key: key });
  assert.equal(head.ok.ContentLength, data.length);
  mkdirSync(join(dir, "out"), { recursive: true });
  const dst = join(dir, "out", "copy.zip");
  const got = await probe("s3.GetObjectToFile", { Bucket: bucket, Key: key, Path: dst });
  assert.ok(got.ok, JSON.stringify(got));
  assert.ok(readFileSync(dst).equals(data));
});

test("a wrong secret key is refused", { skip }, async () => {
  const r = await probe("s3.PutObject", { Bucket: bucket, Key: "x.txt", Body: "x" }, { AWS_SECRET_ACCESS_KEY: "wrong" });
  assert.equal(r.code, "SignatureDoesNotMatch", JSON.stringify(r));
  assert.equal(r.status, 403);
});

test("GET through our presigned URL works; a tampered URL is refused", { skip }, async () => {
  const key = "templates/cloudformation.json";
  const body = JSON.stringify({ Resources: {} });
  assert.ok((await probe("s3.PutObject", { Bucket: bucket, Key: key, Body: body })).ok);
  const { ok } = await probe("s3.PresignGetObject", { Bucket: bucket, Key: key, Expires: 3600 });
  const good = await fetch(ok.URL);
  assert.equal(good.status, 200);
  assert.equal(await good.text(), body);

  const tampered = [
    ok.URL.replace("cloudformation.json", "cloudformation.jsoN"),
    ok.URL.replace(/X-Amz-Expires=\d+/, "X-Amz-Expires=7200"),
    ok.URL.replace(/X-Amz-Signature=([0-9a-f])/, (m, c) => "X-Amz-Signature=" + (c === "0" ? "1" : "0")),
  ];
  for (const url of tampered) {
    const r = await fetch(url);
    assert.equal(r.status, 403, url);
  }
});

test("keys with . and .. segments are sent as signed", { skip }, async () => {
  // The emulator checks the signature over the path it receives: a client
  // that tidied "dir/../x" into "x" after signing would be refused.
  for (const key of ["dir/../dots.txt", "./dot.txt", "a/./b/../c.txt"]) {
    const put = await probe("s3.PutObject", { Bucket: bucket, Key: key, Body: "body of " + key });
    assert.ok(put.ok, key + ": " + JSON.stringify(put));
    const head = await probe("s3.HeadObject", { Bucket: bucket, Key: key });
    assert.ok(head.ok && !head.ok.NotFound, key + ": " + JSON.stringify(head));
  }
});
