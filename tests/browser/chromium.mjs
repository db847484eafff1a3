// Headless Chromium with the test extension loaded, for the browser test and the
// benchmark. Host manifests go to <profile>/NativeMessagingHosts, where Chromium
// started with --user-data-dir=<profile> looks for them.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const chromiumExe = process.env.CHROMIUM_EXE || '/usr/lib/chromium/chromium';
const extensionDir = join(dirname(fileURLToPath(import.meta.url)), 'extension');

// The id Chromium derives from the manifest's "key": the first 16 bytes of the
// SHA-256 of the public key, one letter a-p per nibble.
function extensionIdFromKey(keyBase64) {
  const digest = createHash('sha256').update(Buffer.from(keyBase64, 'base64')).digest('hex');
  return [...digest.slice(0, 32)].map((c) => String.fromCharCode(97 + parseInt(c, 16))).join('');
}
export const chromiumExtensionId = extensionIdFromKey(
  JSON.parse(readFileSync(join(extensionDir, 'manifest.json'), 'utf8')).key,
);

// Why Chromium cannot run here, or nothing when it can.
export async function chromiumMissing() {
  try {
    await import('playwright-core');
  } catch {
    return 'playwright-core is not installed (npm ci in tests/browser)';
  }
  if (!existsSync(chromiumExe)) return `no Chromium at ${chromiumExe} (apt-get install chromium)`;
  return undefined;
}

export const hostsDirOf = (profile) => join(profile, 'NativeMessagingHosts');

// Starts Chromium on the profile folder with the given environment (inherited by the
// hosts it starts) and opens the extension's page. call(name, ...args) runs one of the
// page's helpers (extension/checks.js) and gives its result.
export async function launchChromium(profile, env) {
  const { chromium } = await import('playwright-core');
  const context = await chromium.launchPersistentContext(profile, {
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
    env,
  });
  try {
    const worker = context.serviceWorkers()[0] ?? (await context.waitForEvent('serviceworker'));
    assert.equal(new URL(worker.url()).host, chromiumExtensionId, 'the extension id follows from its key');
    const page = await context.newPage();
    await page.goto(`chrome-extension://${chromiumExtensionId}/checks.html`);
    return {
      call: (name, ...args) => page.evaluate(([n, a]) => globalThis[n](...a), [name, args]),
      close: () => context.close(),
    };
  } catch (error) {
    await context.close();
    throw error;
  }
}
