// Headless Firefox ESR with the test extension installed as a temporary add-on, for
// the browser test and the benchmark. Firefox is started with Marionette on a port
// of its choosing, written to the profile's MarionetteActivePort; a small client
// below opens a session and installs the add-on. Firefox lets no driver into an
// extension's pages, so the add-on's background page (extension/driven.js) takes
// its calls from an HTTP server of ours on 127.0.0.1 and posts the results back.
// Headless mode is all Firefox needs to run without a display, as root too.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { cpSync, existsSync, mkdirSync, openSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { connect } from 'node:net';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

export const firefoxExe = process.env.FIREFOX_EXE || '/usr/lib/firefox-esr/firefox-esr';
const extensionDir = join(dirname(fileURLToPath(import.meta.url)), 'extension');
const manifest = JSON.parse(readFileSync(join(extensionDir, 'manifest.json'), 'utf8'));
export const firefoxExtensionId = manifest.browser_specific_settings.gecko.id;

// Why Firefox cannot run here, or nothing when it can.
export function firefoxMissing() {
  if (!existsSync(firefoxExe)) return `no Firefox at ${firefoxExe} (apt-get install firefox-esr)`;
  return undefined;
}

// A fresh profile stays off the network (the machine may have none) and quiet.
const PREFS = {
  'marionette.port': 0,
  'services.settings.server': 'http://127.0.0.1:1/',
  'network.proxy.type': 0,
  'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false,
  'network.dns.disablePrefetch': true,
  'network.prefetch-next': false,
  'app.update.disabledForTesting': true,
  'app.update.auto': false,
  'extensions.update.enabled': false,
  'extensions.getAddons.cache.enabled': false,
  'extensions.blocklist.enabled': false,
  'browser.safebrowsing.malware.enabled': false,
  'browser.safebrowsing.phishing.enabled': false,
  'browser.safebrowsing.downloads.enabled': false,
  'browser.safebrowsing.update.enabled': false,
  'datareporting.policy.dataSubmissionEnabled': false,
  'datareporting.healthreport.uploadEnabled': false,
  'toolkit.telemetry.enabled': false,
  'toolkit.telemetry.unified': false,
  'app.shield.optoutstudies.enabled': false,
  'app.normandy.enabled': false,
  'messaging-system.rsexperimentloader.enabled': false,
  'browser.shell.checkDefaultBrowser': false,
  'browser.startup.page': 0,
  'browser.startup.homepage_override.mstone': 'ignore',
  'browser.aboutwelcome.enabled': false,
  'browser.newtabpage.enabled': false,
  // The benchmark times round trips of a fraction of a millisecond.
  'privacy.reduceTimerPrecision': false,
  // The background page waits on our server between calls; it must not be put to sleep.
  'extensions.background.idle.timeout': 3_600_000,
};

// Takes the calls for each add-on and hands back their results.
class DriverServer {
  #server = createServer((request, response) => this.#serve(request, response));
  #extensions = new Map();
  #seq = 0;

  async listen() {
    this.#server.listen(0, '127.0.0.1');
    await once(this.#server, 'listening');
    return `http://127.0.0.1:${this.#server.address().port}`;
  }

  close() {
    this.#server.closeAllConnections();
    this.#server.close();
  }

  // The add-on with this id: ready resolves once its background page asks for a call.
  extension(id) {
    if (!this.#extensions.has(id)) {
      let markReady;
      const ready = new Promise((resolve) => (markReady = resolve));
      this.#extensions.set(id, { ready, markReady, queue: [], poller: undefined, pending: new Map() });
    }
    const state = this.#extensions.get(id);
    return {
      ready: state.ready,
      call: (name, ...args) =>
        new Promise((resolve, reject) => {
          const seq = ++this.#seq;
          state.pending.set(seq, { resolve, reject, name });
          state.queue.push({ seq, name, args });
          this.#hand(state);
        }),
    };
  }

  #hand(state) {
    if (!state.poller || state.queue.length === 0) return;
    this.#reply(state.poller, 200, JSON.stringify(state.queue.shift()));
    state.poller = undefined;
  }

  #reply(response, status, body) {
    response.writeHead(status, {
      'Access-Control-Allow-Origin': '*',
      'Content-Type': 'application/json',
    });
    response.end(body);
  }

  async #serve(request, response) {
    const url = new URL(request.url, 'http://127.0.0.1');
    const id = url.searchParams.get('extension');
    if (!this.#extensions.has(id)) return this.#reply(response, 404, '{}');
    const state = this.#extensions.get(id);
    if (request.method === 'GET' && url.pathname === '/next') {
      state.poller = response;
      state.markReady();
      return this.#hand(state);
    }
    if (request.method === 'POST' && url.pathname === '/result') {
      let body = '';
      for await (const chunk of request) body += chunk;
      const { seq, value, thrown } = JSON.parse(body);
      const call = state.pending.get(seq);
      state.pending.delete(seq);
      this.#reply(response, 204, '');
      if (thrown === undefined) call?.resolve(value);
      else call?.reject(new Error(`${call.name} in ${id}: ${thrown}`));
      return undefined;
    }
    return this.#reply(response, 404, '{}');
  }
}

// Marionette: each message is its length in decimal, a colon and a JSON text. The
// server speaks first; commands are [0, id, name, parameters], answered with
// [1, id, error, result].
class Marionette {
  #socket;
  #buffer = Buffer.alloc(0);
  #waiting = [];
  #arrived = [];
  #lastId = 0;

  static async connect(port) {
    const client = new Marionette();
    client.#socket = connect(port, '127.0.0.1');
    client.#socket.on('data', (data) => client.#receive(data));
    await once(client.#socket, 'connect');
    const hello = await client.#next();
    if (hello.marionetteProtocol !== 3) throw new Error(`Marionette says ${JSON.stringify(hello)}`);
    return client;
  }

  async command(name, parameters) {
    const id = ++this.#lastId;
    const text = JSON.stringify([0, id, name, parameters]);
    this.#socket.write(`${Buffer.byteLength(text)}:${text}`);
    const [, answerId, error, result] = await this.#next();
    if (answerId !== id) throw new Error(`Marionette answered ${answerId} to ${id}`);
    if (error) throw new Error(`${name}: ${error.error}: ${error.message}`);
    return result;
  }

  close() {
    this.#socket.destroy();
  }

  #receive(data) {
    this.#buffer = Buffer.concat([this.#buffer, data]);
    for (;;) {
      const colon = this.#buffer.indexOf(':');
      if (colon < 0) return;
      const end = colon + 1 + Number(this.#buffer.subarray(0, colon).toString());
      if (this.#buffer.length < end) return;
      const message = JSON.parse(this.#buffer.subarray(colon + 1, end).toString());
      this.#buffer = this.#buffer.subarray(end);
      const waiter = this.#waiting.shift();
      if (waiter) waiter(message);
      else this.#arrived.push(message);
    }
  }

  #next() {
    if (this.#arrived.length) return Promise.resolve(this.#arrived.shift());
    return new Promise((resolve) => this.#waiting.push(resolve));
  }
}

// A copy of the extension under this add-on id that knows where our server is.
function addonFolder(scratch, id, serverUrl) {
  const folder = join(scratch, `addon-${id}`);
  cpSync(extensionDir, folder, { recursive: true });
  const copy = structuredClone(manifest);
  copy.browser_specific_settings.gecko.id = id;
  writeFileSync(join(folder, 'manifest.json'), JSON.stringify(copy, null, 2));
  writeFileSync(join(folder, 'test-server.json'), JSON.stringify({ server: serverUrl }));
  return folder;
}

async function marionettePort(profile, firefox) {
  const file = join(profile, 'MarionetteActivePort');
  while (!existsSync(file) || readFileSync(file, 'utf8').trim() === '') {
    if (firefox.exitCode !== null || firefox.signalCode !== null) {
      throw new Error(`Firefox ended (${firefox.exitCode ?? firefox.signalCode}) before Marionette listened`);
    }
    await sleep(50);
  }
  return Number(readFileSync(file, 'utf8'));
}

// Starts Firefox on a fresh profile in scratch with the given environment (HOME
// included; the hosts it starts inherit it) and installs the extension once per
// add-on id. extension(id).call(name, ...args) runs one of the helpers of
// extension/checks.js in that add-on and gives its result. Firefox's own output
// goes to scratch/firefox.log.
export async function launchFirefox(scratch, env, addonIds = [firefoxExtensionId]) {
  const server = new DriverServer();
  const serverUrl = await server.listen();
  const profile = join(scratch, 'firefox-profile');
  mkdirSync(profile, { recursive: true });
  writeFileSync(
    join(profile, 'user.js'),
    Object.entries(PREFS)
      .map(([name, value]) => `user_pref(${JSON.stringify(name)}, ${JSON.stringify(value)});\n`)
      .join(''),
  );
  const log = join(scratch, 'firefox.log');
  const output = openSync(log, 'w');
  const firefox = spawn(firefoxExe, ['--marionette', '--headless', '--no-remote', '--profile', profile], {
    env: { ...env, MOZ_HEADLESS: '1' },
    stdio: ['ignore', output, output],
  });
  let marionette;
  // Firefox's own process, not a wrapper's: its child processes end with it.
  const stop = async () => {
    marionette?.close();
    server.close();
    if (firefox.exitCode === null && firefox.signalCode === null) {
      const exited = once(firefox, 'exit');
      firefox.kill('SIGTERM');
      const timer = setTimeout(() => firefox.kill('SIGKILL'), 10_000);
      await exited;
      clearTimeout(timer);
    }
  };
  try {
    marionette = await Marionette.connect(await marionettePort(profile, firefox));
    await marionette.command('WebDriver:NewSession', {});
    const addons = addonIds.map((id) => server.extension(id));
    for (const id of addonIds) {
      await marionette.command('Addon:Install', { path: addonFolder(scratch, id, serverUrl), temporary: true });
    }
    const late = sleep(20_000, undefined, { ref: false }).then(() => {
      throw new Error('the add-on did not ask for calls within 20 s');
    });
    await Promise.race([Promise.all(addons.map((addon) => addon.ready)), late]);
  } catch (error) {
    await stop();
    error.message += `\n--- ${log}:\n${readFileSync(log, 'utf8').split('\n').slice(-30).join('\n')}`;
    throw error;
  }
  return { extension: (id) => server.extension(id), stop };
}
