// A js-libp2p peer for interop tests of the C++ host (TCP or WebSockets, TLS,
// yamux).
// Prints "PEER <id> <addr>" once listening, then runs one command per line
// from standard input and answers each with a line starting "OK" or "ERR".
import './polyfill.js'
import { createHash, randomBytes } from 'node:crypto'
import { createInterface } from 'node:readline'
import { createLibp2p } from 'libp2p'
import { tcp } from '@libp2p/tcp'
import { webSockets } from '@libp2p/websockets'
import { tls } from '@libp2p/tls'
import { yamux } from '@libp2p/yamux'
import { identify } from '@libp2p/identify'
import { ping } from '@libp2p/ping'
import { peerIdFromString } from '@libp2p/peer-id'
import { multiaddr } from '@multiformats/multiaddr'

const ECHO = '/echo/1.0.0'
const RESET_ME = '/reset-me/1.0.0'

const node = await createLibp2p({
  addresses: { listen: ['/ip4/127.0.0.1/tcp/0', '/ip4/127.0.0.1/tcp/0/ws'] },
  transports: [tcp(), webSockets()],
  connectionEncrypters: [tls()],
  streamMuxers: [yamux()],
  services: { identify: identify(), ping: ping() },
  connectionManager: { maxConnections: 1000 }
})

async function sendAll (stream, data) {
  if (!stream.send(data)) await stream.onDrain()
}

await node.handle(ECHO, async (stream) => {
  try {
    for await (const chunk of stream) {
      await sendAll(stream, chunk.subarray ? chunk.subarray() : chunk)
    }
    await stream.close()
  } catch (err) {
    stream.abort(err)
  }
}, { maxInboundStreams: 1024 })

function reply (line) { process.stdout.write(line + '\n') }

async function echoOnce (peer, size) {
  const stream = await node.dialProtocol(peer, ECHO)
  const sent = createHash('sha256')
  const got = createHash('sha256')
  const writer = (async () => {
    let left = size
    while (left > 0) {
      const n = Math.min(left, 65536)
      const buf = randomBytes(n)
      sent.update(buf)
      await sendAll(stream, buf)
      left -= n
    }
    await stream.close()
  })()
  let total = 0
  for await (const chunk of stream) {
    const b = chunk.subarray ? chunk.subarray() : chunk
    got.update(b)
    total += b.length
  }
  await writer
  if (total !== size || got.digest('hex') !== sent.digest('hex')) {
    throw new Error(`echo mismatch: sent ${size}, got ${total}`)
  }
}

const commands = {
  async connect (addr) {
    const conn = await node.dial(multiaddr(addr))
    return `OK connect ${conn.multiplexer ?? ''}`
  },
  async 'wait-conn' (id) {
    const peer = peerIdFromString(id)
    while (node.getConnections(peer).length === 0) await new Promise(resolve => setTimeout(resolve, 5))
    return 'OK wait-conn'
  },
  async echo (id, size, streams) {
    const peer = peerIdFromString(id)
    const start = Date.now()
    await Promise.all(Array.from({ length: Number(streams || 1) }, () => echoOnce(peer, Number(size))))
    return `OK echo ${size} ${streams || 1} ${(Date.now() - start) / 1000}`
  },
  async reset (id) {
    const stream = await node.dialProtocol(peerIdFromString(id), ECHO)
    await sendAll(stream, new TextEncoder().encode('about to reset'))
    for await (const chunk of stream) { if (chunk.byteLength > 0) break }
    stream.abort(new Error('test reset'))
    return 'OK reset'
  },
  async 'expect-reset' (id) {
    const stream = await node.dialProtocol(peerIdFromString(id), RESET_ME)
    await sendAll(stream, new TextEncoder().encode('x'))
    try {
      for await (const chunk of stream) { void chunk }
    } catch (err) {
      return `OK expect-reset ${err.name}`
    }
    throw new Error('stream ended without a reset')
  },
  async close (id) {
    await node.hangUp(peerIdFromString(id))
    return 'OK close'
  },
  // The peer's WebSocket address.
  async 'ws-addr' () {
    const ws = node.getMultiaddrs().find((a) => a.toString().includes('/ws'))
    if (!ws) throw new Error('not listening on a WebSocket')
    return `OK ws-addr ${ws}`
  },
  async identify (id) {
    const peer = await node.peerStore.get(peerIdFromString(id))
    return `OK identify ${peer.protocols.join(',')}`
  }
}

reply(`PEER ${node.peerId} ${node.getMultiaddrs().find((a) => !a.toString().includes('/ws'))}`)
const lines = createInterface({ input: process.stdin })
for await (const line of lines) {
  const [cmd, ...args] = line.trim().split(/\s+/)
  if (!cmd) continue
  try {
    if (!commands[cmd]) throw new Error('unknown command')
    reply(await commands[cmd](...args))
  } catch (err) {
    reply(`ERR ${cmd}: ${err.message}`)
  }
}
await node.stop()
process.exit(0)
