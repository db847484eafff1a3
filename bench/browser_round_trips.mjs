// Figure 6 of the benchmark: what a user waits for is the browser starting the host
// and talking to it. In headless Chromium and Firefox ESR, the test extension times
// sendNativeMessage round trips (the browser starts one host process per message)
// and round trips on one connectNative port, for the bridge in mock mode and for the
// floor host, registered under a second host name (and, for sendNativeMessage, the
// bridge with its libraries linked in, under a third, when given). The hosts take
// turns, each round in another order, so that a busy machine weighs on all alike.
//
// Usage: node bench/browser_round_trips.mjs --bridge PATH --floor PATH
//                                           [--static-bridge PATH] [--quick]
// Prints one JSON object: per browser, either the reason it was not measured, or per
// way of messaging and host the milliseconds of every sample; and the load average
// before and after.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { chromiumExtensionId, chromiumMissing, hostsDirOf, launchChromium } from '../tests/browser/chromium.mjs';
import { HOST, hostEnvironment } from '../tests/browser/exchanges.mjs';
import { firefoxExtensionId, firefoxMissing, launchFirefox } from '../tests/browser/firefox.mjs';

const { values: options } = parseArgs({
  options: {
    bridge: { type: 'string' },
    floor: { type: 'string' },
    'static-bridge': { type: 'string' },
    quick: { type: 'boolean' },
  },
});
if (!options.bridge || !options.floor) {
  console.error('usage: browser_round_trips.mjs --bridge PATH --floor PATH [--quick]');
  process.exit(2);
}
const registerHost = join(dirname(fileURLToPath(import.meta.url)), '..', 'scripts', 'register-host');

const MESSAGE = { id: 's', type: 'status' };
// Many short rounds: the hosts' samples interleave finely.
const ROUNDS = options.quick ? 2 : 50;
const SENDS_PER_ROUND = 2; // host processes per host and round
const PORT_BATCHES = 2; // port samples per host and round
const PORT_BATCH = 20; // round trips per port sample

// The hosts besides the bridge, each registered under a name of its own.
const OTHERS = [
  ['floor', 'com.vornalt.floor', options.floor],
  ['static', 'com.vornalt.bridge_static', options['static-bridge']],
].filter(([, , path]) => path);

// Their manifests: the bridge's, with another name and path.
function writeOtherManifests(folder, allowed) {
  mkdirSync(folder, { recursive: true });
  for (const [side, name, path] of OTHERS) {
    const manifest = { name, description: `${side} host`, path, type: 'stdio', ...allowed };
    writeFileSync(join(folder, `${name}.json`), JSON.stringify(manifest, null, 2));
  }
}

// Samples of every host in one started browser, taking turns: round r starts with
// host r modulo their number. The port's round trips do not start a host, so they
// compare the bridge with the floor alone.
async function measure(browser) {
  const hosts = [['bridge', HOST], ...OTHERS.map(([side, name]) => [side, name])];
  const samples = { sendNativeMessage: {}, port: {} };
  for (const [side] of hosts) {
    samples.sendNativeMessage[side] = [];
    if (side !== 'static') samples.port[side] = [];
  }
  for (let round = 0; round < ROUNDS; ++round) {
    const order = hosts.map((_, turn) => hosts[(turn + round) % hosts.length]);
    for (const [side, host] of order) {
      samples.sendNativeMessage[side].push(...(await browser.call('timeSendNative', host, MESSAGE, SENDS_PER_ROUND)));
    }
    for (const [side, host] of order.reverse()) {
      if (side === 'static') continue;
      samples.port[side].push(...(await browser.call('timePort', host, MESSAGE, PORT_BATCHES, PORT_BATCH)));
    }
  }
  return samples;
}

async function inChromium(scratch, env) {
  const profile = join(scratch, 'profile');
  execFileSync(registerHost, ['--binary', options.bridge, '--extension-id', chromiumExtensionId, '--target-dir', hostsDirOf(profile)]);
  writeOtherManifests(hostsDirOf(profile), { allowed_origins: [`chrome-extension://${chromiumExtensionId}/`] });
  const chromium = await launchChromium(profile, env);
  try {
    return await measure(chromium);
  } finally {
    await chromium.close();
  }
}

async function inFirefox(scratch, env) {
  execFileSync(registerHost, ['--binary', options.bridge, '--firefox-id', firefoxExtensionId, '--browser', 'firefox'], { env });
  writeOtherManifests(join(env.HOME, '.mozilla', 'native-messaging-hosts'), { allowed_extensions: [firefoxExtensionId] });
  const firefox = await launchFirefox(scratch, env);
  try {
    return await measure(firefox.extension(firefoxExtensionId));
  } finally {
    await firefox.stop();
  }
}

const browsers = [
  ['chromium', chromiumMissing, inChromium],
  ['firefox', firefoxMissing, inFirefox],
];
const results = { loadBefore: loadavg()[0] };
for (const [name, missing, run] of browsers) {
  const reason = await missing();
  if (reason) {
    results[name] = { missing: reason };
    continue;
  }
  const scratch = mkdtempSync(join(tmpdir(), `vornalt-bench-${name}-`));
  const home = join(scratch, 'home');
  mkdirSync(home);
  const { VORNALT_BEID_LIB: _unused, ...env } = hostEnvironment(process.env);
  try {
    results[name] = await run(scratch, { ...env, HOME: home, XDG_CONFIG_HOME: join(scratch, 'config') });
  } catch (error) {
    results[name] = { missing: String(error.message ?? error).split('\n')[0] };
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}
results.loadAfter = loadavg()[0];
console.log(JSON.stringify(results));
