// The independent HPKE opener: RFC 9180's test vector for the bridge's suite, and the
// command-line contract the C++, Windows and browser tests rely on.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { DoesNotOpen, openSeal } from './hpke_open.mjs';

const OPENER = fileURLToPath(new URL('hpke_open.mjs', import.meta.url));
const hex = (text) => Buffer.from(text, 'hex');

// RFC 9180, A.2.1: DHKEM(X25519, HKDF-SHA256), HKDF-SHA256, ChaCha20Poly1305, mode_base;
// its first encryption (sequence number 0).
const RFC = {
  skRm: '8057991eef8f1f1af18f4a9491d16a1ce333f695d4db8e38da75975c4478e0fb',
  pkRm: '4310ee97d88cc1f088a5576c77ab0cf5c3ac797f3d95139c6c84b5429c59662a',
  enc: '1afa08d3dec047a643885163f1180476fa7ddb54c6a8029ea33f95796bf2ac4a',
  info: '4f6465206f6e2061204772656369616e2055726e',
  aad: '436f756e742d30',
  pt: '4265617574792069732074727574682c20747275746820626561757479',
  ct: '1c5250d8034ec2b784ba2cfd69dbdb8af406cfe3ff938e131f0def8c8b60b4db' +
    '21993c62ce81883d2dd1b51a28',
};

function runOpener(args, options = {}) {
  const result = spawnSync(process.execPath, [options.opener ?? OPENER, ...args],
    { encoding: 'utf8', cwd: options.cwd ?? tmpdir() });
  return { status: result.status, out: result.stdout, err: result.stderr };
}

// A seal to the RFC's recipient key with an empty AAD, as the bridge makes them, made with
// the same packages: it shows the command line's plumbing, not the suite.
async function sealToRfcRecipient(info, plaintext) {
  const require = createRequire(new URL('../browser/package.json', import.meta.url));
  const core = require('@hpke/core');
  const suite = new core.CipherSuite({
    kem: new (require('@hpke/dhkem-x25519').DhkemX25519HkdfSha256)(),
    kdf: new core.HkdfSha256(),
    aead: new (require('@hpke/chacha20poly1305').Chacha20Poly1305)(),
  });
  const recipientPublicKey = await suite.kem.importKey('raw', new Uint8Array(hex(RFC.pkRm)).buffer);
  const sealed = await suite.seal({ recipientPublicKey, info: new Uint8Array(info).buffer },
    new Uint8Array(plaintext).buffer);
  return { enc: Buffer.from(sealed.enc), ct: Buffer.from(sealed.ct) };
}

test('opens the RFC 9180 test vector to its plaintext', async () => {
  const plaintext = await openSeal({
    privateKey: hex(RFC.skRm), info: hex(RFC.info), enc: hex(RFC.enc),
    ciphertext: hex(RFC.ct), aad: hex(RFC.aad),
  });
  assert.equal(plaintext.toString('hex'), RFC.pt);
});

test('refuses the RFC 9180 test vector with any input changed', async () => {
  const flip = (text, at) => {
    const bytes = hex(text);
    bytes[at] ^= 1;
    return bytes.toString('hex');
  };
  const changes = {
    'private key': { skRm: flip(RFC.skRm, 5) },
    'enc': { enc: flip(RFC.enc, 0) },
    'info': { info: flip(RFC.info, 19) },
    'aad': { aad: '' },
    'ciphertext': { ct: flip(RFC.ct, 0) },
    'tag': { ct: flip(RFC.ct, 44) },
    'truncated': { ct: RFC.ct.slice(0, 30) },
    'low-order enc': { enc: '00'.repeat(32) },
  };
  for (const [name, change] of Object.entries(changes)) {
    const v = { ...RFC, ...change };
    await assert.rejects(openSeal({
      privateKey: hex(v.skRm), info: hex(v.info), enc: hex(v.enc),
      ciphertext: hex(v.ct), aad: hex(v.aad),
    }), DoesNotOpen, name);
  }
});

test('prints the plaintext of a seal with an empty AAD as one line of hex, exit 0', async () => {
  for (const plaintext of [Buffer.from('{"signature":"c2ln"}'), Buffer.alloc(0)]) {
    const sealed = await sealToRfcRecipient(hex(RFC.info), plaintext);
    const args = [RFC.skRm, RFC.info, sealed.enc.toString('hex'), sealed.ct.toString('hex')];
    assert.deepEqual(runOpener(args), { status: 0, out: `${plaintext.toString('hex')}\n`, err: '' });
    // Upper-case hex is taken too, from any working directory.
    assert.deepEqual(runOpener(args.map((a) => a.toUpperCase()), { cwd: '/' }),
      { status: 0, out: `${plaintext.toString('hex')}\n`, err: '' });
  }
});

test('exits 1 with nothing on standard output when the seal does not open', async () => {
  const sealed = await sealToRfcRecipient(Buffer.alloc(0), Buffer.from('reply'));
  const cases = {
    'other info': [RFC.skRm, RFC.info, sealed.enc.toString('hex'), sealed.ct.toString('hex')],
    'the RFC vector without its AAD': [RFC.skRm, RFC.info, RFC.enc, RFC.ct],
    'shorter than a tag': [RFC.skRm, '', RFC.enc, '00'.repeat(15)],
    'low-order enc': [RFC.skRm, '', '00'.repeat(32), sealed.ct.toString('hex')],
  };
  for (const [name, args] of Object.entries(cases)) {
    const result = runOpener(args);
    assert.equal(result.status, 1, `${name}: ${result.err}`);
    assert.equal(result.out, '', name);
    assert.match(result.err, /^hpke_open: does not open: /, name);
  }
});

test('exits 2 with a reason on bad arguments', () => {
  const cases = {
    'no arguments': [[], /usage: hpke_open\.mjs/],
    'three arguments': [[RFC.skRm, RFC.info, RFC.enc], /usage: /],
    'five arguments': [[RFC.skRm, RFC.info, RFC.enc, RFC.ct, ''], /usage: /],
    'not hex': [[RFC.skRm, 'zz', RFC.enc, RFC.ct], /INFO_HEX is not hexadecimal/],
    'odd length': [[RFC.skRm, RFC.info, RFC.enc, `${RFC.ct}0`], /CIPHERTEXT_HEX is not hex/],
    'spaces': [[RFC.skRm, '4f 64', RFC.enc, RFC.ct], /INFO_HEX is not hexadecimal/],
    'short key': [[RFC.skRm.slice(2), RFC.info, RFC.enc, RFC.ct], /must be 32 bytes, not 31/],
    'long enc': [[RFC.skRm, RFC.info, `${RFC.enc}00`, RFC.ct], /ENC_HEX must be 32 bytes/],
  };
  for (const [name, [args, reason]] of Object.entries(cases)) {
    const result = runOpener(args);
    assert.equal(result.status, 2, name);
    assert.equal(result.out, '', name);
    assert.match(result.err, reason, name);
  }
});

test('exits 2 naming the install step when its packages are missing', () => {
  // A copy without tests/browser/node_modules two folders up.
  const folder = mkdtempSync(join(tmpdir(), 'hpke-open-'));
  try {
    const opener = join(folder, 'hpke_open.mjs');
    copyFileSync(OPENER, opener);
    const result = runOpener([RFC.skRm, RFC.info, RFC.enc, RFC.ct], { opener });
    assert.equal(result.status, 2);
    assert.equal(result.out, '');
    assert.match(result.err, /npm ci --prefix tests\/browser/);
  } finally {
    rmSync(folder, { recursive: true });
  }
});
