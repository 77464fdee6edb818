// The identity provider of the sign-in tests: oidc-provider with the CLI's
// client, its secret and redirect address, the scopes openid and email,
// and an issuer that ends in "/". Development interactions give a login
// form (any password; the login name becomes the subject).
//
//   node idp.js --port 0 [--secret quibex] [--cookie-key K] [--issuer-suffix /] [--no-device-flow]
// prints "LISTENING <issuer>" once it accepts connections. The device
// authorization grant (RFC 8628) is enabled unless --no-device-flow.
import http from 'node:http';
import Provider from 'oidc-provider';

function arg(name, def) {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? process.argv[i + 1] : def;
}

const secret = arg('secret', 'quibex');
const deviceFlow = !process.argv.includes('--no-device-flow');
const server = http.createServer();
await new Promise((resolve) => server.listen(Number(arg('port', '0')), '127.0.0.1', resolve));
const { port } = server.address();
const issuer = `http://127.0.0.1:${port}/`;

const provider = new Provider(issuer, {
  clients: [{
    client_id: 'velmora_cli',
    client_secret: secret,
    redirect_uris: ['http://localhost:18900/auth/callback'],
    grant_types: ['authorization_code', 'refresh_token',
      ...(deviceFlow ? ['urn:ietf:params:oauth:grant-type:device_code'] : [])],
    response_types: ['code'],
    scope: 'openid email offline_access',
  }],
  pkce: { required: () => false },
  conformIdTokenClaims: false,
  claims: { openid: ['sub'], email: ['email', 'email_verified'] },
  scopes: ['openid', 'email', 'offline_access'],
  findAccount: (ctx, id) => ({
    accountId: id,
    claims: () => ({ sub: id, email: `${id}@example.test`, email_verified: true }),
  }),
  features: { devInteractions: { enabled: true }, deviceFlow: { enabled: deviceFlow } },
  cookies: { keys: [arg('cookie-key', 'vx-test-cookie-key')] },
  ttl: { AccessToken: 3600, IdToken: 3600, Interaction: 600, Session: 3600, Grant: 3600 },
});

// The service's provider shows the CLI's `prompt` text as a greeting;
// oidc-provider only knows the standard prompt values, so anything else is
// taken off the authorization request before it is validated.
const standardPrompts = new Set(['none', 'login', 'consent', 'select_account']);
provider.use(async (ctx, next) => {
  if (ctx.path === '/auth' && typeof ctx.query.prompt === 'string') {
    const q = { ...ctx.query };
    const kept = q.prompt.split(' ').filter((p) => standardPrompts.has(p));
    console.log(`greeting: ${q.prompt}`);
    if (kept.length) q.prompt = kept.join(' ');
    else delete q.prompt;
    ctx.query = q;
  }
  await next();
});

// Access tokens of this provider are opaque: the API stand-in checks them
// at the userinfo endpoint.
server.on('request', provider.callback());
console.log(`LISTENING ${issuer}`);
