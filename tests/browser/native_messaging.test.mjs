// End to end in a real browser: headless Chromium loads the test extension, the
// host manifest is written by scripts/register-host, and the extension talks to
// the bridge in mock mode through chrome.runtime native messaging.
//
// Environment (set by CTest): VORNALT_BRIDGE_EXE, VORNALT_REGISTER_HOST, CHROMIUM_EXE.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { dialogHost, hostEnvironment, testExchanges, testRecoveryThroughTheDialog, testSubjects } from './exchanges.mjs';
import { chromiumExtensionId, chromiumMissing, hostsDirOf, launchChromium } from './chromium.mjs';

const { bridge, registerHost } = await testSubjects(chromiumMissing);

describe('the bridge in headless Chromium', { timeout: 60_000 }, () => {
  let scratch;
  let chromium;
  let hostsDir;
  let dialog;

  const registerBinary = (binary) =>
    execFileSync(registerHost, ['--binary', binary, '--extension-id', chromiumExtensionId, '--target-dir', hostsDir]);

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'vornalt-browser-'));
    const profile = join(scratch, 'profile');
    hostsDir = hostsDirOf(profile);
    dialog = dialogHost(join(scratch, 'dialog'), bridge);
    registerBinary(bridge);
    chromium = await launchChromium(profile, {
      ...hostEnvironment(process.env),
      HOME: scratch,
      XDG_CONFIG_HOME: join(scratch, 'config'),
    });
  });

  after(async () => {
    await chromium?.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  testExchanges(() => chromium);
  testRecoveryThroughTheDialog(() => chromium, () => dialog, registerBinary, () => registerBinary(bridge));

  test('after --uninstall the host is no longer found', async () => {
    execFileSync(registerHost, ['--uninstall', '--target-dir', hostsDir]);
    const result = await chromium.call('sendNative', { id: 'x', type: 'status' });
    assert.deepEqual(result, { error: 'Specified native messaging host not found.' });
  });
});
