// The provider registry's public bucket mirror: @20minutes/s3rver (from the
// AWS tests' pinned peers) with the given buckets, on a free loopback port.
//   node s3rver.mjs <directory> <bucket>...   prints "LISTENING http://127.0.0.1:PORT"
import { createRequire } from "node:module";

const require = createRequire(new URL("../aws/peers/", import.meta.url));
const S3rver = require("@20minutes/s3rver");
const [directory, ...buckets] = process.argv.slice(2);
const server = new S3rver({
  address: "127.0.0.1",
  port: 0,
  silent: true,
  directory,
  configureBuckets: buckets.map((name) => ({ name })),
});
const { port } = await server.run();
console.log(`LISTENING http://127.0.0.1:${port}`);
process.on("SIGTERM", async () => {
  await server.close();
  process.exit(0);
});
