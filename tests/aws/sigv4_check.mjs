// Checks lib/aws SigV4 (through sign_tool) against the AWS SigV4 test suite
// fixture carried by @aws-sdk/signature-v4, and against @smithy/signature-v4
// on random requests, for signed headers and presigned URLs.
//   node sigv4_check.mjs <path to aws_sign_tool>
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";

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
const suite = load("@aws-sdk/signature-v4/dist/cjs/suite.fixture.js");
const { SignatureV4 } = load("@smithy/signature-v4") ?? {};
const { Hash } = load("@smithy/hash-node") ?? {};
const skip = suite && SignatureV4 && Hash ? false : "npm peers missing: run scripts/setup-peers.sh";

const tool = process.argv[2];
if (!tool) throw new Error("usage: node sigv4_check.mjs <aws_sign_tool>");

function sign(cases) {
  return JSON.parse(execFileSync(tool, { input: JSON.stringify(cases), maxBuffer: 64 << 20, timeout: 60000 }).toString());
}

function pairs(query) {
  const out = [];
  for (const [k, v] of Object.entries(query || {})) {
    if (Array.isArray(v)) for (const x of v) out.push([k, x]);
    else out.push([k, v]);
  }
  return out;
}

test("AWS SigV4 test suite", { skip }, () => {
  const cases = suite.requests.map((c) => ({
    name: c.name,
    method: c.request.method,
    host: c.request.hostname,
    path: c.request.path,
    query: pairs(c.request.query),
    headers: Object.entries(c.request.headers),
    body: c.request.body ?? "",
    service: suite.service,
    region: suite.region,
    time: suite.signingDate.toISOString(),
    accessKeyId: suite.credentials.accessKeyId,
    secretAccessKey: suite.credentials.secretAccessKey,
  }));
  assert.ok(cases.length > 20, "fixture has the suite's requests");
  const got = sign(cases);
  const failures = [];
  for (let i = 0; i < cases.length; i++) {
    if (got[i].authorization !== suite.requests[i].authorization)
      failures.push(`${cases[i].name}: got ${got[i].authorization ?? got[i].error}\n${got[i].canonical}`);
  }
  assert.deepEqual(failures, []);
});

// A small deterministic PRNG so failures can be replayed.
function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}
const pick = (r, xs) => xs[Math.floor(r() * xs.length)];
const word = (r, alphabet, min, max) => {
  const n = min + Math.floor(r() * (max - min + 1));
  let s = "";
  for (let i = 0; i < n; i++) s += pick(r, alphabet);
  return s;
};
const SEGMENT_CHARS = [..."abcXYZ019-_.~ !$&'()*+,;=:@%", "é", "ü", "ሴ", "😀"];
const KEY_CHARS = [..."abcdefXYZ0123-_.~"];
const VALUE_CHARS = [..."abcXYZ019-_.~ /?=&+%*", "é", "ሴ"];
const HEADER_VALUE_CHARS = [..."abcXYZ019-_.,;:/ \t"];

function awsEncode(s) {
  return encodeURIComponent(s).replace(/[!'()*]/g, (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase());
}

function randomRequest(r, i) {
  const s3 = r() < 0.3;
  const segments = [];
  const nseg = Math.floor(r() * 4);
  for (let k = 0; k < nseg; k++) segments.push(awsEncode(word(r, SEGMENT_CHARS, 1, 8)));
  let path = "/" + segments.join("/");
  if (segments.length && r() < 0.3) path += "/";
  const query = {};
  const nq = Math.floor(r() * 4);
  for (let k = 0; k < nq; k++) query[word(r, KEY_CHARS, 1, 6)] = word(r, VALUE_CHARS, 0, 8);
  const headers = { host: "svc.eu-west-1.amazonaws.com" };
  const nh = Math.floor(r() * 4);
  for (let k = 0; k < nh; k++) {
    const v = word(r, HEADER_VALUE_CHARS, 1, 12);
    headers["x-test-" + word(r, [..."abcdefgh"], 1, 5)] = r() < 0.5 ? "  " + v + "  " : v;
  }
  if (r() < 0.5) headers["content-type"] = "application/json";
  const body = r() < 0.5 ? JSON.stringify({ i, v: word(r, VALUE_CHARS, 0, 20) }) : "";
  const service = s3 ? "s3" : pick(r, ["cloudformation", "logs", "sso", "lambda"]);
  const token = r() < 0.5 ? "FwoGZXIvYXdzE" + word(r, KEY_CHARS, 10, 30) + "+/=" : undefined;
  return { s3, path, query, headers, body, service, token };
}

// The path exactly as our URL carries it (URL() would normalise dot segments).
function rawPath(u) {
  if (!u) return undefined;
  const rest = u.slice(u.indexOf("://") + 3);
  const path = rest.slice(rest.indexOf("/"));
  return path.split("?")[0];
}

const creds = { accessKeyId: "AKIDRANDOM", secretAccessKey: "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY" };
const date = new Date("2024-03-09T21:05:07Z");

test("random requests: signed headers agree with @smithy/signature-v4", { skip }, async () => {
  const r = rng(20240309);
  const reqs = [];
  for (let i = 0; i < 300; i++) reqs.push(randomRequest(r, i));
  const ours = sign(
    reqs.map((q) => ({
      method: q.body ? "POST" : "GET",
      host: q.headers.host,
      path: q.path,
      query: pairs(q.query),
      headers: Object.entries(q.headers),
      body: q.body,
      service: q.service,
      region: "eu-west-1",
      time: date.toISOString(),
      accessKeyId: creds.accessKeyId,
      secretAccessKey: creds.secretAccessKey,
      sessionToken: q.token ?? "",
      s3: q.s3,
      contentSha256Header: q.s3,
    })),
  );
  const failures = [];
  for (let i = 0; i < reqs.length; i++) {
    const q = reqs[i];
    const signer = new SignatureV4({
      credentials: { ...creds, sessionToken: q.token },
      region: "eu-west-1",
      service: q.service,
      sha256: Hash.bind(null, "sha256"),
      uriEscapePath: !q.s3,
      applyChecksum: q.s3,
    });
    const signed = await signer.sign(
      {
        method: q.body ? "POST" : "GET",
        protocol: "https:",
        hostname: q.headers.host,
        path: q.path,
        query: q.query,
        headers: { ...q.headers },
        body: q.body || undefined,
      },
      { signingDate: date },
    );
    if (signed.headers.authorization !== ours[i].authorization)
      failures.push(`#${i} ${JSON.stringify(q)}\n smithy: ${signed.headers.authorization}\n ours:   ${ours[i].authorization}\n${ours[i].canonical}`);
  }
  assert.deepEqual(failures.slice(0, 3), []);
});

test("random requests: presigned URLs agree with @smithy/signature-v4", { skip }, async () => {
  const r = rng(777);
  const reqs = [];
  for (let i = 0; i < 200; i++) {
    const q = randomRequest(r, i);
    q.headers = { host: q.headers.host };
    q.expires = 1 + Math.floor(r() * 604800);
    reqs.push(q);
  }
  const ours = sign(
    reqs.map((q) => ({
      method: "GET",
      host: q.headers.host,
      path: q.path,
      query: pairs(q.query),
      headers: [],
      service: q.service,
      region: "eu-west-1",
      time: date.toISOString(),
      accessKeyId: creds.accessKeyId,
      secretAccessKey: creds.secretAccessKey,
      sessionToken: q.token ?? "",
      s3: q.s3,
      presignExpires: q.expires,
    })),
  );
  const failures = [];
  for (let i = 0; i < reqs.length; i++) {
    const q = reqs[i];
    const signer = new SignatureV4({
      credentials: { ...creds, sessionToken: q.token },
      region: "eu-west-1",
      service: q.service,
      sha256: Hash.bind(null, "sha256"),
      uriEscapePath: !q.s3,
    });
    const presigned = await signer.presign(
      {
        method: "GET",
        protocol: "https:",
        hostname: q.headers.host,
        path: q.path,
        query: { ...q.query },
        headers: { host: q.headers.host, "x-amz-content-sha256": "UNSIGNED-PAYLOAD" },
      },
      {
        signingDate: date,
        expiresIn: q.expires,
        unsignableHeaders: new Set(["x-amz-content-sha256"]),
        unhoistableHeaders: new Set(["x-amz-content-sha256"]),
      },
    );
    const url = new URL(ours[i].url ?? "https://invalid/");
    const ourQuery = Object.fromEntries([...url.searchParams.entries()]);
    const theirs = presigned.query;
    const same =
      ourQuery["X-Amz-Signature"] === theirs["X-Amz-Signature"] &&
      ourQuery["X-Amz-Credential"] === theirs["X-Amz-Credential"] &&
      ourQuery["X-Amz-Expires"] === String(theirs["X-Amz-Expires"]) &&
      (ourQuery["X-Amz-Security-Token"] ?? "") === (theirs["X-Amz-Security-Token"] ?? "") &&
      rawPath(ours[i].url) === (q.path || "/");
    if (!same)
      failures.push(`#${i} ${JSON.stringify(q)}\n smithy: ${JSON.stringify(theirs)}\n ours:   ${ours[i].url ?? ours[i].error}\n${ours[i].canonical}`);
  }
  assert.deepEqual(failures.slice(0, 3), []);
});
