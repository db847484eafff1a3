// What both browser tests send to the bridge in mock mode and what it must answer.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { test } from 'node:test';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const hpkeOpen = join(dirname(fileURLToPath(import.meta.url)), '..', 'support', 'hpke_open.mjs');

export const HOST = 'com.vornalt.bridge';

// The bridge and scripts/register-host a browser test runs, as CTest gives them; the
// run ends with status 1 when they are not given, 77 (skipped) when the browser the
// test needs is missing (browserMissing gives the reason, or nothing).
export async function testSubjects(browserMissing) {
  const bridge = process.env.VORNALT_BRIDGE_EXE;
  const registerHost = process.env.VORNALT_REGISTER_HOST;
  if (!bridge || !registerHost) {
    console.error('VORNALT_BRIDGE_EXE and VORNALT_REGISTER_HOST must be set');
    process.exit(1);
  }
  const missing = await browserMissing();
  if (missing) {
    console.log(`skipped: ${missing}`);
    process.exit(77);
  }
  return { bridge, registerHost };
}

const CHALLENGE = '00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff';
const MOCK_PHOTO =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
// The mock signature of a challenge: byte i is challenge[i mod 32] XOR i.
const mockSignature = (challengeHex) =>
  Buffer.from(Array.from({ length: 256 }, (_, i) => Buffer.from(challengeHex, 'hex')[i % 32] ^ i));

// ephX25519Pub is the public key of the private key 0x21 repeated, which opens the reply.
const PHONE_PRIVATE_KEY = '21'.repeat(32);
const RECOVERY = {
  id: 'r1',
  type: 'recoveryChallenge',
  op: 1,
  did: '01010101010101010101010101010101',
  key: '0303030303030303030303030303030303030303030303030303030303030303',
  appAttestKeyId: '2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a2a',
  ephX25519Pub: '7d34a4815fa6b982535e60af3bd9b49556816080f1641ff81d2b7c8ae8268a44',
  pairingSessionId: '10101010101010101010101010101010',
  nonce: '0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b',
  challengeBlockHash: '0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c',
  origin: 'https://selftest.vornalt.app',
};
// The challenge the bridge builds from RECOVERY's fields.
const RECOVERY_CHALLENGE = '4a19ce887a94c3ab49bdd13e96ea073d648de64830b3da3e51cb25568f247f75';
// The reply is sealed with the reply label and the pairing session's 16 bytes as info.
const SEAL_INFO = Buffer.concat([
  Buffer.from('vornalt::recovery::reply::v1'),
  Buffer.from(RECOVERY.pairingSessionId, 'hex'),
]);

// Requests with a fixed answer, and that answer exactly as the bridge writes it.
// The browser encodes the message itself, so a refused request is a JSON value
// that is not a request: the column in the decoder's message is that of the
// browsers' compact encoding.
export const EXACT = [
  [
    'status',
    { id: 's1', type: 'status' },
    '{"id":"s1","ok":true,"bridgeVersion":"0.1.7","middleware":"mock","readers":["Mock eID Reader (VORNALT_BRIDGE_MOCK)"],"cardPresent":true}',
  ],
  [
    'readIdentity',
    { id: 'i1', type: 'readIdentity' },
    `{"id":"i1","ok":true,"identity":{"givenName":"Mock","surname":"Citizen","nationalNumber":"00000000000"},"photoB64":"${MOCK_PHOTO}"}`,
  ],
  [
    'readBundle',
    { id: 'b1', type: 'readBundle' },
    `{"id":"b1","ok":true,"photoB64":"${MOCK_PHOTO}","dataObjects":{"MOCK_IDENTITY_FILE":"TU9DS19JRA==","MOCK_IDENTITY_SIGN_FILE":"TU9DS19TSUc="},"certChain":["TU9DSw=="]}`,
  ],
  [
    'signChallenge',
    { id: 'c1', type: 'signChallenge', challenge: CHALLENGE, origin: 'https://app.vornalt.app' },
    `{"id":"c1","ok":true,"signature":"${mockSignature(CHALLENGE).toString('hex')}","signedChallenge":"${CHALLENGE}","alg":"mock","certChain":["TU9DSw=="]}`,
  ],
  [
    'signChallenge with a short challenge',
    { id: 'c2', type: 'signChallenge', challenge: '0x12' },
    '{"id":"c2","ok":false,"error":"challenge must be 32 bytes (64 hex chars)","code":"bad-challenge"}',
  ],
  [
    'unknown type with non-ASCII and control characters',
    { id: 'u1', type: 'Status é\u0001\t/' },
    '{"id":"u1","ok":false,"error":"unknown request type \'Status é\\u0001\\t/\'","code":"unknown-request"}',
  ],
  [
    'recovery from a foreign origin',
    { id: 'r2', type: 'recoveryChallenge', op: 1, origin: 'https://evil.example' },
    '{"id":"r2","ok":false,"error":"recovery is only available on vornalt.app","code":"origin-not-allowed"}',
  ],
  [
    'object without a type',
    { id: 'm1' },
    '{"id":"","ok":false,"error":"invalid request JSON: missing field `type` at line 1 column 11","code":"bad-json"}',
  ],
  [
    'array with one element',
    ['only'],
    '{"id":"","ok":false,"error":"invalid request JSON: invalid length 1, expected struct Request with 12 elements at line 1 column 8","code":"bad-json"}',
    // sendNativeMessage takes only an object; a port passes any JSON value.
    { portOnly: true },
  ],
  [
    'type that is not a string',
    { id: 'm3', type: 7 },
    '{"id":"","ok":false,"error":"invalid request JSON: invalid type: integer `7`, expected a string at line 1 column 19","code":"bad-json"}',
  ],
];

// The messages of a burst on one port.
const BURST = [...EXACT.map(([, message]) => message), RECOVERY, { id: 's2', type: 'status' }];

// The exchanges every browser must carry: each request over sendNativeMessage, and
// all of them in one burst on one connectNative port, answered in order. extension()
// gives what runs the helpers of extension/checks.js: call(name, ...args).
export function testExchanges(extension) {
  for (const [name, message, expected, how] of EXACT) {
    if (how?.portOnly) continue;
    test(`sendNativeMessage: ${name}`, async () => {
      assert.deepEqual(await extension().call('sendNative', message), { text: expected }, JSON.stringify(message));
    });
  }

  test('sendNativeMessage: recoveryChallenge is answered with only the sealed reply', async () => {
    const result = await extension().call('sendNative', RECOVERY);
    assert.ok(result.text, result.error);
    checkRecoveryResponse(result.text);
  });

  test('connectNative: a burst on one port is answered in order', async () => {
    const result = await extension().call('burst', BURST);
    assert.equal(result.error, undefined);
    assert.equal(result.texts.length, BURST.length);
    EXACT.forEach(([, message, expected], i) => assert.equal(result.texts[i], expected, JSON.stringify(message)));
    checkRecoveryResponse(result.texts[EXACT.length]);
    assert.equal(result.texts.at(-1), EXACT[0][2].replace('"s1"', '"s2"'));
  });
}

// The environment the browser passes on to the host: the mock card, confirmed.
export function hostEnvironment(env) {
  const { VORNALT_BRIDGE_MOCK_CONFIRM: _ignored, ...rest } = env;
  return { ...rest, VORNALT_BRIDGE_MOCK: '1' };
}

// The plaintext of a sealed reply, opened by an implementation independent of the bridge's.
function openSealedReply(enc, ciphertext) {
  const hex = execFileSync(process.execPath, [
    hpkeOpen,
    PHONE_PRIVATE_KEY,
    SEAL_INFO.toString('hex'),
    Buffer.from(enc, 'base64').toString('hex'),
    Buffer.from(ciphertext, 'base64').toString('hex'),
  ], { encoding: 'utf8' });
  return Buffer.from(hex.trim(), 'hex').toString('utf8');
}

// The answer to RECOVERY: the challenge in clear, the rest sealed to the phone's key.
function checkRecoveryResponse(text) {
  const response = JSON.parse(text);
  assert.deepEqual(Object.keys(response), ['id', 'ok', 'signedChallenge', 'enc', 'ciphertext'], text);
  assert.equal(response.id, 'r1');
  assert.equal(response.ok, true);
  assert.equal(response.signedChallenge, RECOVERY_CHALLENGE);
  assert.match(response.enc, /^[A-Za-z0-9+/]{43}=$/, text);
  const reply = JSON.parse(openSealedReply(response.enc, response.ciphertext));
  assert.deepEqual(Object.keys(reply), ['signature', 'alg', 'signedChallenge', 'certChain', 'evidence']);
  assert.equal(reply.signature, mockSignature(RECOVERY_CHALLENGE).toString('base64'));
  assert.equal(reply.signedChallenge, RECOVERY_CHALLENGE);
  assert.deepEqual(Object.keys(reply.evidence), ['identity', 'identitySig', 'rrnCert', 'photo']);
  assert.equal(Buffer.from(reply.evidence.identity, 'base64').toString(), 'MOCK_DATA_FILE');
}

// A card on which a recovery goes all the way, for the fake PKCS#11 module.
const FAKE_CARD = `slot 1 token Card Reader
object class=data label=DATA_FILE value=hex:0102
object class=data label=SIGN_DATA_FILE value=hex:03
object class=data label=CERT_RN_FILE value=hex:04
object class=data label=PHOTO_FILE value=hex:ffd8ffe0
object class=certificate label=Authentication value=hex:308201
object class=certificate label=CA value=hex:308202
object class=certificate label=Root value=hex:308203
object class=private_key label=Authentication key_type=number:3
sign hex:${'01'.repeat(64)}
`;

// A host that is the bridge with the fake middleware (VORNALT_FAKE_PKCS11, set by CTest)
// instead of the mock, so that the confirmation dialog really runs: a stand-in zenity
// that waits a second, as a user would, while the bridge watches the browser's side,
// then answers OK. Before and after waiting it counts the descriptors, in any process,
// open for writing on the bridge's input pipe: the browser's end.
export function dialogHost(folder, bridge) {
  const fake = process.env.VORNALT_FAKE_PKCS11;
  mkdirSync(folder, { recursive: true });
  const scenario = join(folder, 'scenario.txt');
  const log = join(folder, 'calls.log');
  const record = join(folder, 'input-writers');
  const wrapper = join(folder, 'dialog-host');
  for (const path of [folder, bridge, fake ?? '']) assert.ok(!path.includes("'"), path);
  writeFileSync(scenario, FAKE_CARD);
  writeFileSync(
    join(folder, 'zenity'),
    `#!/bin/sh
input=$(readlink /proc/$PPID/fd/0)
pattern=$(printf '%s' "$input" | sed 's/[][]/\\\\&/g')
writers() {
  n=0
  for fd in $(find /proc/[0-9]*/fd -lname "$pattern" 2>/dev/null); do
    info=$(echo "$fd" | sed 's,/fd/,/fdinfo/,')
    flags=$(sed -n 's/^flags:[[:space:]]*//p' "$info" 2>/dev/null)
    [ -n "$flags" ] && [ $(( 0$flags & 3 )) -ne 0 ] && n=$((n + 1))
  done
  echo $n
}
before=$(writers)
sleep 1
echo "$before $(writers)" > '${record}'
exit 0
`,
    { mode: 0o755 },
  );
  writeFileSync(
    wrapper,
    `#!/bin/sh
unset VORNALT_BRIDGE_MOCK VORNALT_BRIDGE_MOCK_CONFIRM
export VORNALT_BEID_LIB='${fake}' FAKE_PKCS11_SCENARIO='${scenario}' FAKE_PKCS11_LOG='${log}'
export PATH='${folder}':"$PATH" DISPLAY=:0
exec '${bridge}' "$@"
`,
    { mode: 0o755 },
  );
  return {
    wrapper,
    missing: fake ? undefined : 'VORNALT_FAKE_PKCS11 is not set',
    inputWriters: () => readFileSync(record, 'utf8').trim().split(' ').map(Number),
    calls: () => readFileSync(log, 'utf8').split('\n').map((line) => line.split(' ')[0]),
  };
}

// A recovery through the real dialog, once by sendNativeMessage and once on a port:
// the browser keeps its ends of both pipes open while the dialog waits, so the bridge,
// which ends the dialog when the browser goes, lets it answer and the card sign.
// use(wrapper) registers the host in place of the bridge, and restore() undoes it.
export function testRecoveryThroughTheDialog(extension, host, use, restore) {
  for (const [how, ask] of [
    ['sendNativeMessage', async () => (await extension().call('sendNative', RECOVERY)).text],
    ['a port', async () => (await extension().call('burst', [RECOVERY])).texts?.[0]],
  ]) {
    test(`${how}: a recovery through the confirmation dialog is confirmed`, async (t) => {
      if (host().missing) return t.skip(host().missing);
      use(host().wrapper);
      try {
        const text = await ask();
        assert.ok(text, 'no answer');
        const response = JSON.parse(text);
        assert.deepEqual(Object.keys(response), ['id', 'ok', 'signedChallenge', 'enc', 'ciphertext'], text);
        assert.equal(response.signedChallenge, RECOVERY_CHALLENGE);
        const [before, after] = host().inputWriters();
        assert.ok(before >= 1 && after >= 1, `the browser closed the host's input: ${before} ${after}`);
        assert.ok(host().calls().includes('C_Sign'), 'the card did not sign');
      } finally {
        restore();
      }
    });
  }
}
