// End to end in a real browser: headless Chromium loads the test extension, the
// host manifest is written by scripts/register-host, and the extension talks to
// the bridge in mock mode through chrome.runtime native messaging.
//
// Environment (set by CTest): VORNALT_BRIDGE_EXE, VORNALT_REGISTER_HOST, CHROMIUM_EXE.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const SKIP = 77;
const here = dirname(fileURLToPath(import.meta.url));
const extensionDir = join(here, 'extension');
const bridge = process.env.VORNALT_BRIDGE_EXE;
const registerHost = process.env.VORNALT_REGISTER_HOST;
const chromiumExe = process.env.CHROMIUM_EXE || '/usr/lib/chromium/chromium';

if (!bridge || !registerHost) {
  console.error('VORNALT_BRIDGE_EXE and VORNALT_REGISTER_HOST must be set');
  process.exit(1);
}
let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  console.log('skipped: playwright-core is not installed (npm ci in tests/browser)');
  process.exit(SKIP);
}
if (!existsSync(chromiumExe)) {
  console.log(`skipped: no Chromium at ${chromiumExe} (apt-get install chromium)`);
  process.exit(SKIP);
}

// The id Chromium derives from the manifest's "key": the first 16 bytes of the
// SHA-256 of the public key, one letter a-p per nibble.
function extensionIdFromKey(keyBase64) {
  const digest = createHash('sha256').update(Buffer.from(keyBase64, 'base64')).digest('hex');
  return [...digest.slice(0, 32)].map((c) => String.fromCharCode(97 + parseInt(c, 16))).join('');
}
const extensionId = extensionIdFromKey(
  JSON.parse(readFileSync(join(extensionDir, 'manifest.json'), 'utf8')).key,
);

const CHALLENGE = '00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff';
const MOCK_PHOTO =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
// The mock signature of CHALLENGE: byte i is CHALLENGE[i mod 32] XOR i.
const MOCK_SIGNATURE = Buffer.from(
  Array.from({ length: 256 }, (_, i) => Buffer.from(CHALLENGE, 'hex')[i % 32] ^ i),
).toString('hex');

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

// Requests with a fixed answer, and that answer exactly as the bridge writes it.
// The browser encodes the message itself, so a refused request is a JSON value
// that is not a request: the column in the decoder's message is that of
// Chromium's compact encoding.
const EXACT = [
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
    `{"id":"c1","ok":true,"signature":"${MOCK_SIGNATURE}","signedChallenge":"${CHALLENGE}","alg":"mock","certChain":["TU9DSw=="]}`,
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

// The mock confirmation must say yes for the recovery to run to its end.
function withoutConfirmOverride(env) {
  const { VORNALT_BRIDGE_MOCK_CONFIRM: _ignored, ...rest } = env;
  return rest;
}

function checkRecoveryResponse(text) {
  const response = JSON.parse(text);
  assert.deepEqual(Object.keys(response), ['id', 'ok', 'signedChallenge', 'enc', 'ciphertext'], text);
  assert.equal(response.id, 'r1');
  assert.equal(response.ok, true);
  assert.equal(response.signedChallenge, RECOVERY_CHALLENGE);
  assert.match(response.enc, /^[A-Za-z0-9+/]{43}=$/, text);
  assert.equal(Buffer.from(response.enc, 'base64').length, 32);
  assert.match(response.ciphertext, /^(?:[A-Za-z0-9+/]{4})+(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/, text);
}

describe('the bridge in headless Chromium', { timeout: 60_000 }, () => {
  let scratch;
  let context;
  let page;
  let hostsDir;

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'vornalt-browser-'));
    const userDataDir = join(scratch, 'profile');
    // Chromium started with --user-data-dir reads user-level host manifests from
    // <user-data-dir>/NativeMessagingHosts.
    hostsDir = join(userDataDir, 'NativeMessagingHosts');
    execFileSync(registerHost, ['--binary', bridge, '--extension-id', extensionId, '--target-dir', hostsDir]);

    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: chromiumExe,
      headless: false, // --headless=new is passed below, as the flags of our own
      // Playwright's defaults include --disable-extensions.
      ignoreDefaultArgs: ['--disable-extensions'],
      args: [
        '--headless=new',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        `--disable-extensions-except=${extensionDir}`,
        `--load-extension=${extensionDir}`,
      ],
      env: {
        ...withoutConfirmOverride(process.env),
        HOME: scratch,
        XDG_CONFIG_HOME: join(scratch, 'config'),
        VORNALT_BRIDGE_MOCK: '1', // inherited by the host that Chromium starts
      },
    });
    const worker = context.serviceWorkers()[0] ?? (await context.waitForEvent('serviceworker'));
    assert.equal(new URL(worker.url()).host, extensionId, 'the extension id follows from its key');
    page = await context.newPage();
    await page.goto(`chrome-extension://${extensionId}/checks.html`);
  });

  after(async () => {
    await context?.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  for (const [name, message, expected, how] of EXACT) {
    if (how?.portOnly) continue;
    test(`sendNativeMessage: ${name}`, async () => {
      const result = await page.evaluate((m) => globalThis.sendNative(m), message);
      assert.deepEqual(result, { text: expected }, `request ${JSON.stringify(message)}`);
    });
  }

  test('sendNativeMessage: recoveryChallenge is answered with only the sealed reply', async () => {
    const result = await page.evaluate((m) => globalThis.sendNative(m), RECOVERY);
    assert.ok(result.text, result.error);
    checkRecoveryResponse(result.text);
  });

  test('connectNative: a burst on one port is answered in order', async () => {
    const messages = [...EXACT.map(([, message]) => message), RECOVERY, { id: 's2', type: 'status' }];
    const result = await page.evaluate((m) => globalThis.burst(m), messages);
    assert.equal(result.error, undefined);
    assert.equal(result.texts.length, messages.length);
    EXACT.forEach(([, message, expected], i) => assert.equal(result.texts[i], expected, JSON.stringify(message)));
    checkRecoveryResponse(result.texts[EXACT.length]);
    assert.equal(result.texts.at(-1), EXACT[0][2].replace('"s1"', '"s2"'));
  });

  test('after --uninstall the host is no longer found', async () => {
    execFileSync(registerHost, ['--uninstall', '--target-dir', hostsDir]);
    const result = await page.evaluate(() => globalThis.sendNative({ id: 'x', type: 'status' }));
    assert.deepEqual(result, { error: 'Specified native messaging host not found.' });
  });
});
