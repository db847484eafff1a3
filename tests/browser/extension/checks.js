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
// host process each); and on one port, after a first round trip that starts the
// host, the mean of each of count batches of round trips, since the browsers coarsen
// performance.now() to about a tenth of a millisecond.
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

globalThis.timePort = (host, message, count, batch) =>
  new Promise((resolve, reject) => {
    const port = chrome.runtime.connectNative(host);
    const times = [];
    let answered = -1; // the first answer only tells that the host runs
    let start;
    port.onMessage.addListener(() => {
      answered += 1;
      if (answered === 0) start = performance.now();
      if (answered > 0 && answered % batch === 0) {
        const now = performance.now();
        times.push((now - start) / batch);
        start = now;
      }
      if (times.length < count) return port.postMessage(message);
      port.disconnect();
      resolve(times);
    });
    port.onDisconnect.addListener((p) => reject(new Error(`${host}: ${disconnectError(p)}`)));
    port.postMessage(message);
  });
