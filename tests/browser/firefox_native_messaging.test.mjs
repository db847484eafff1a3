// End to end in Firefox ESR: headless Firefox installs the test extension as a
// temporary add-on, scripts/register-host writes the host manifest into the test's
// own HOME, and the add-on talks to the bridge in mock mode through Firefox's
// native messaging.
//
// Environment (set by CTest): VORNALT_BRIDGE_EXE, VORNALT_REGISTER_HOST, FIREFOX_EXE.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import {
  dialogHost,
  EXACT,
  HOST,
  hostEnvironment,
  testExchanges,
  testRecoveryThroughTheDialog,
  testSubjects,
} from './exchanges.mjs';
import { firefoxExtensionId, firefoxMissing, launchFirefox } from './firefox.mjs';

const { bridge, registerHost } = await testSubjects(firefoxMissing);

// An add-on the manifest does not name: Firefox answers it as if there were no host.
const STRANGER_ID = 'stranger@example.org';
const NOT_FOUND = `No such native application ${HOST}`;
const [, STATUS, STATUS_ANSWER] = EXACT[0];

describe('the bridge in headless Firefox ESR', { timeout: 60_000 }, () => {
  let scratch;
  let home;
  let config;
  let firefox;
  let addon;
  let dialog;

  // scripts/register-host for Firefox, in the test's HOME.
  const register = (...args) =>
    execFileSync(registerHost, [...args, '--browser', 'firefox'], { env: { ...process.env, HOME: home } });
  const registerBinary = (binary) => register('--binary', binary, '--firefox-id', firefoxExtensionId);

  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'vornalt-firefox-'));
    home = join(scratch, 'home');
    config = join(scratch, 'config');
    mkdirSync(home);
    registerBinary(bridge);
    dialog = dialogHost(join(scratch, 'dialog'), bridge);
    firefox = await launchFirefox(
      scratch,
      { ...hostEnvironment(process.env), HOME: home, XDG_CONFIG_HOME: config },
      [firefoxExtensionId, STRANGER_ID],
    );
    addon = firefox.extension(firefoxExtensionId);
  });

  after(async () => {
    await firefox?.stop();
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  testExchanges(() => addon);
  testRecoveryThroughTheDialog(() => addon, () => dialog, registerBinary, () => registerBinary(bridge));

  test('the host gets the manifest path and the add-on id, and runs in its own folder', async () => {
    // A wrapper in a folder of its own writes down its folder and arguments, then
    // becomes the bridge with those arguments.
    const folder = join(scratch, 'wrapper');
    mkdirSync(folder);
    const record = join(scratch, 'host-start.txt');
    const wrapper = join(folder, 'logging-host');
    assert.ok(!`${record}${bridge}`.includes("'"));
    writeFileSync(
      wrapper,
      `#!/bin/sh\n{ pwd -P; printf '%s\\n' "$#" "$@"; } > '${record}'\nexec '${bridge}' "$@"\n`,
      { mode: 0o755 },
    );
    registerBinary(wrapper);
    try {
      assert.deepEqual(await addon.call('sendNative', STATUS), { text: STATUS_ANSWER });
      const manifestPath = join(home, '.mozilla', 'native-messaging-hosts', `${HOST}.json`);
      assert.deepEqual(readFileSync(record, 'utf8').split('\n'), [
        realpathSync(folder),
        '2',
        manifestPath,
        firefoxExtensionId,
        '',
      ]);
    } finally {
      registerBinary(bridge);
    }
  });

  test('an add-on that the manifest does not allow cannot start the host', async () => {
    const stranger = firefox.extension(STRANGER_ID);
    assert.deepEqual(await stranger.call('sendNative', STATUS), { error: NOT_FOUND });
    assert.deepEqual(await stranger.call('burst', [STATUS]), { texts: [], error: NOT_FOUND });
    // Allowed alongside, it may.
    register('--binary', bridge, '--firefox-id', firefoxExtensionId, '--firefox-id', STRANGER_ID);
    assert.deepEqual(await stranger.call('sendNative', STATUS), { text: STATUS_ANSWER });
    registerBinary(bridge);
  });

  // Where a user's manifest must go. Firefox ESR 153 follows XDG: with no
  // ~/.mozilla/firefox it keeps its own folders under XDG_CONFIG_HOME/mozilla, even
  // beside ~/.mozilla/native-messaging-hosts. Yet it reads a user's manifests from
  // ~/.mozilla/native-messaging-hosts alone, never from XDG_CONFIG_HOME/mozilla.
  test('Firefox in XDG folders reads user manifests from ~/.mozilla only', async () => {
    assert.ok(existsSync(join(config, 'mozilla', 'firefox')), 'Firefox keeps its folders under XDG_CONFIG_HOME');
    assert.ok(!existsSync(join(home, '.mozilla', 'firefox')));
    const legacy = join(home, '.mozilla', 'native-messaging-hosts', `${HOST}.json`);
    const xdgHosts = join(config, 'mozilla', 'native-messaging-hosts');
    mkdirSync(xdgHosts, { recursive: true });
    copyFileSync(legacy, join(xdgHosts, `${HOST}.json`));
    register('--uninstall');
    assert.ok(!existsSync(join(home, '.mozilla')), '--uninstall removes the folders it emptied');
    try {
      assert.deepEqual(await addon.call('sendNative', STATUS), { error: NOT_FOUND });
    } finally {
      rmSync(xdgHosts, { recursive: true, force: true });
      registerBinary(bridge);
    }
    assert.deepEqual(await addon.call('sendNative', STATUS), { text: STATUS_ANSWER });
  });

  test('after --uninstall the host is no longer found', async () => {
    register('--uninstall');
    assert.deepEqual(await addon.call('sendNative', STATUS), { error: NOT_FOUND });
  });
});
