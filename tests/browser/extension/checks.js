// Helpers the browser tests and the benchmark call in the extension, where
// chrome.runtime native messaging is available: from the extension's page in
// Chromium, from its background page in Firefox (driven.js). Every response is
// returned as JSON.stringify text so the test sees the member order the page sees.
const HOST = 'com.vornalt.bridge';

globalThis.sendNative = (message, host = HOST) =>
  new Promise((resolve) => {
    chrome.runtime.sendNativeMessage(host, message, (response) => {
      const error = chrome.runtime.lastError;
      resolve(error ? { error: error.message } : { text: JSON.stringify(response) });
    });
  });

// Why a port was closed: Chromium sets lastError, Firefox the port's own error.
const disconnectError = (port) =>
  chrome.runtime.lastError?.message ?? port.error?.message ?? 'disconnected';

// Posts every message at once on one port and collects the answers in arrival order.
globalThis.burst = (messages, host = HOST) =>
  new Promise((resolve) => {
    const port = chrome.runtime.connectNative(host);
    const texts = [];
    port.onMessage.addListener((response) => {
      texts.push(JSON.stringify(response));
      if (texts.length === messages.length) {
        port.disconnect();
        resolve({ texts });
      }
    });
    port.onDisconnect.addListener((p) => resolve({ texts, error: disconnectError(p) }));
    for (const message of messages) port.postMessage(message);
  });

// The benchmark: milliseconds of each of count sendNativeMessage round trips (one
// host process each), and of each of count round trips on one port after a first
// that starts the host.
globalThis.timeSendNative = async (host, message, count) => {
  const times = [];
  for (let i = 0; i < count; ++i) {
    const start = performance.now();
    const result = await globalThis.sendNative(message, host);
    times.push(performance.now() - start);
    if (result.error) throw new Error(`${host}: ${result.error}`);
  }
  return times;
};

globalThis.timePort = (host, message, count) =>
  new Promise((resolve, reject) => {
    const port = chrome.runtime.connectNative(host);
    const times = [];
    let started = false;
    let start;
    const send = () => {
      start = performance.now();
      port.postMessage(message);
    };
    port.onMessage.addListener(() => {
      if (started) times.push(performance.now() - start);
      started = true;
      if (times.length < count) return send();
      port.disconnect();
      resolve(times);
    });
    port.onDisconnect.addListener((p) => reject(new Error(`${host}: ${disconnectError(p)}`)));
    send();
  });
