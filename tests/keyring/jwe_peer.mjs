// An independent JWE implementation (the jose package) for the file keyring's
// format. The passphrase comes in JWE_PASSPHRASE.
//   node jwe_peer.mjs decrypt FILE   prints {"header":…,"plaintext":…}
//   node jwe_peer.mjs encrypt        encrypts standard input, prints the token
import { readFileSync } from 'node:fs'
import { CompactEncrypt, compactDecrypt } from 'jose'

const passphrase = new TextEncoder().encode(process.env.JWE_PASSPHRASE ?? '')
const [mode, file] = process.argv.slice(2)

if (mode === 'decrypt') {
  const token = readFileSync(file, 'utf8')
  const { plaintext, protectedHeader } = await compactDecrypt(token, passphrase, {
    keyManagementAlgorithms: ['PBES2-HS256+A128KW'],
    contentEncryptionAlgorithms: ['A256GCM'],
    maxPBES2Count: 10_000_000,
  })
  console.log(JSON.stringify({ header: protectedHeader, plaintext: new TextDecoder().decode(plaintext) }))
} else if (mode === 'encrypt') {
  const input = readFileSync(0)
  const token = await new CompactEncrypt(input)
    .setProtectedHeader({ alg: 'PBES2-HS256+A128KW', enc: 'A256GCM' })
    .setKeyManagementParameters({ p2c: Number(process.env.JWE_P2C ?? 2048) })
    .encrypt(passphrase)
  process.stdout.write(token)
} else {
  console.error('usage: jwe_peer.mjs decrypt FILE | encrypt')
  process.exit(2)
}
