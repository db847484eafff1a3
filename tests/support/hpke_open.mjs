#!/usr/bin/env node
// Opens an HPKE seal made by the bridge, with an implementation independent of it: the
// pure-JavaScript hpke-js packages (@hpke/core, @hpke/dhkem-x25519,
// @hpke/chacha20poly1305), installed with `npm ci --prefix tests/browser`.
//
// Usage:
//     node hpke_open.mjs RECIPIENT_PRIVATE_KEY_HEX INFO_HEX ENC_HEX CIPHERTEXT_HEX
//
// Suite: RFC 9180 mode_base, DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, ChaCha20-Poly1305,
// empty AAD, one message (sequence 0).
//
// Arguments are lowercase or upper-case hexadecimal; INFO_HEX may be the empty string.
// RECIPIENT_PRIVATE_KEY_HEX is the 32-byte raw X25519 private key, ENC_HEX the 32-byte
// encapsulated key, CIPHERTEXT_HEX the ciphertext with its 16-byte tag.
//
// Output and exit status:
//     0  opened; the plaintext is printed as lowercase hex on one line (an empty line for
//        an empty plaintext)
//     1  the seal does not open with this key and info
//     2  bad arguments, or the npm packages are missing
import { realpathSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const USAGE = 'usage: hpke_open.mjs RECIPIENT_PRIVATE_KEY_HEX INFO_HEX ENC_HEX CIPHERTEXT_HEX';

// The packages live in tests/browser/node_modules, whatever the caller's working directory.
const packageRoot = new URL('../browser/package.json', import.meta.url);

export class BadArguments extends Error {}
export class DoesNotOpen extends Error {}

function loadHpke() {
  const require = createRequire(packageRoot);
  try {
    return {
      core: require('@hpke/core'),
      x25519: require('@hpke/dhkem-x25519'),
      chacha: require('@hpke/chacha20poly1305'),
    };
  } catch (error) {
    throw new BadArguments(
      `the npm packages are missing (run: npm ci --prefix tests/browser): ${error.message}`);
  }
}

export function bytesOfHex(name, hex, size) {
  if (!/^(?:[0-9a-fA-F]{2})*$/.test(hex)) throw new BadArguments(`${name} is not hexadecimal`);
  const bytes = Buffer.from(hex, 'hex');
  if (size !== undefined && bytes.length !== size) {
    throw new BadArguments(`${name} must be ${size} bytes, not ${bytes.length}`);
  }
  return bytes;
}

// hpke-js takes ArrayBuffers; a Buffer may be a view into a larger shared one.
const arrayBufferOf = (bytes) =>
  bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);

// The plaintext of one sealed message. The AAD is empty for the bridge's seals; the RFC's
// test vectors use one.
export async function openSeal({ privateKey, info, enc, ciphertext, aad = Buffer.alloc(0) }) {
  const { core, x25519, chacha } = loadHpke();
  const suite = new core.CipherSuite({
    kem: new x25519.DhkemX25519HkdfSha256(),
    kdf: new core.HkdfSha256(),
    aead: new chacha.Chacha20Poly1305(),
  });
  const recipientKey = await suite.kem.importKey('raw', arrayBufferOf(privateKey), false);
  try {
    const plaintext = await suite.open(
      { recipientKey, enc: arrayBufferOf(enc), info: arrayBufferOf(info) },
      arrayBufferOf(ciphertext), arrayBufferOf(aad));
    return Buffer.from(plaintext);
  } catch (error) {
    // Only a failed decapsulation or a wrong tag mean "does not open"; anything else is a
    // fault of this tool or its environment and must not pass for a refusal.
    if (error instanceof core.DecapError || error instanceof core.OpenError) {
      throw new DoesNotOpen(error.message);
    }
    throw error;
  }
}

async function main(args) {
  if (args.length !== 4) {
    console.error(USAGE);
    return 2;
  }
  try {
    const opened = await openSeal({
      privateKey: bytesOfHex('RECIPIENT_PRIVATE_KEY_HEX', args[0], 32),
      info: bytesOfHex('INFO_HEX', args[1]),
      enc: bytesOfHex('ENC_HEX', args[2], 32),
      ciphertext: bytesOfHex('CIPHERTEXT_HEX', args[3]),
    });
    process.stdout.write(`${opened.toString('hex')}\n`);
    return 0;
  } catch (error) {
    if (error instanceof DoesNotOpen) {
      console.error(`hpke_open: does not open: ${error.message}`);
      return 1;
    }
    console.error(`hpke_open: ${error instanceof BadArguments ? error.message : error.stack}`);
    return 2;
  }
}

const invokedAsProgram =
  process.argv[1] !== undefined &&
  realpathSync(process.argv[1]) === realpathSync(fileURLToPath(import.meta.url));
if (invokedAsProgram) process.exitCode = await main(process.argv.slice(2));
