// HTTP/2 peer of the HTTP client tests, on Node's own http2 module: one
// plain-TCP (h2c, prior knowledge) and one TLS listener that asks for a
// client certificate. Every answer reports the protocol, the number of
// connections seen so far and whether a client certificate was shown.
//   node h2peer.mjs <server cert> <server key> <ca>
// prints "LISTENING <h2c port> <tls port>".
import fs from 'node:fs';
import http2 from 'node:http2';

const [cert, key, ca] = process.argv.slice(2);
let sessions = 0;

function handler(req, res) {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks).toString();
    if (req.url.startsWith('/stream')) {
      res.writeHead(200, { 'content-type': 'text/plain' });
      let i = 0;
      const t = setInterval(() => {
        res.write(`chunk${i}\n`);
        if (++i === 5) {
          clearInterval(t);
          res.end();
        }
      }, 20);
      return;
    }
    const peer = req.socket.getPeerCertificate ? req.socket.getPeerCertificate() : null;
    res.writeHead(200, { 'content-type': 'application/json', 'x-Mixed-Case': 'yes' });
    res.end(JSON.stringify({
      protocol: req.httpVersion, method: req.method, path: req.url, body, sessions,
      clientCert: peer && peer.subject ? peer.subject.CN : null,
    }));
  });
}

const plain = http2.createServer(handler);
plain.on('session', () => sessions++);
const secure = http2.createSecureServer({
  cert: fs.readFileSync(cert), key: fs.readFileSync(key), ca: fs.readFileSync(ca),
  requestCert: true, rejectUnauthorized: false, allowHTTP1: true,
}, handler);
secure.on('session', () => sessions++);
await new Promise((r) => plain.listen(0, '127.0.0.1', r));
await new Promise((r) => secure.listen(0, '127.0.0.1', r));
console.log(`LISTENING ${plain.address().port} ${secure.address().port}`);
