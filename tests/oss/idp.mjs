// The deployment's authorization server for the `vx oss login` tests:
// oidc-provider (from the sign-in tests' pinned peers) over HTTPS with the
// routes /oauth2/authorize and /oauth2/token, a public client (no secret)
// with the authorization-code and refresh-token grants, and ID tokens that
// carry the email claim. Development interactions give a login form.
//
//   node idp.mjs --cert cert.pem --key key.pem
// prints "LISTENING <host:port>" once it accepts connections.
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const { default: Provider } = await import(
  pathToFileURL(path.join(here, '..', 'login', 'node_modules', 'oidc-provider', 'lib', 'index.js')).href);

function arg(name, def) {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? process.argv[i + 1] : def;
}

const server = https.createServer({ cert: fs.readFileSync(arg('cert')), key: fs.readFileSync(arg('key')) });
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const { port } = server.address();
const host = `127.0.0.1:${port}`;

const provider = new Provider(`https://${host}`, {
  clients: [{
    client_id: 'vx-oss-cli',
    token_endpoint_auth_method: 'none',
    redirect_uris: ['http://localhost:18900/auth/cognito/callback'],
    grant_types: ['authorization_code', 'refresh_token'],
    response_types: ['code'],
    scope: 'openid email',
  }],
  routes: { authorization: '/oauth2/authorize', token: '/oauth2/token' },
  pkce: { required: () => false },
  conformIdTokenClaims: false,
  issueRefreshToken: async (ctx, client) => client.grantTypeAllowed('refresh_token'),
  claims: { openid: ['sub'], email: ['email', 'email_verified'] },
  scopes: ['openid', 'email'],
  findAccount: (ctx, id) => ({
    accountId: id,
    claims: () => ({ sub: id, email: `${id}@example.test`, email_verified: true }),
  }),
  features: { devInteractions: { enabled: true } },
  cookies: { keys: ['vx-oss-test-cookie-key'] },
  ttl: { AccessToken: 3600, IdToken: 3600, RefreshToken: 86400, Interaction: 600, Session: 3600, Grant: 3600 },
});
server.on('request', provider.callback());
console.log(`LISTENING ${host}`);
