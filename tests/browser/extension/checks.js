// Helpers the browser test calls from the extension's own page, where
// chrome.runtime native messaging is available. Every response is returned as
// JSON.stringify text so the test sees the member order the page sees.
const HOST = 'com.vornalt.bridge';

globalThis.sendNative = (message) =>
  new Promise((resolve) => {
    chrome.runtime.sendNativeMessage(HOST, message, (response) => {
      const error = chrome.runtime.lastError;
      resolve(error ? { error: error.message } : { text: JSON.stringify(response) });
    });
  });

// Posts every message at once on one port and collects the answers in arrival order.
globalThis.burst = (messages) =>
  new Promise((resolve) => {
    const port = chrome.runtime.connectNative(HOST);
    const texts = [];
    port.onMessage.addListener((response) => {
      texts.push(JSON.stringify(response));
      if (texts.length === messages.length) {
        port.disconnect();
        resolve({ texts });
      }
    });
    port.onDisconnect.addListener(() => {
      resolve({ texts, error: chrome.runtime.lastError?.message ?? 'disconnected' });
    });
    for (const message of messages) port.postMessage(message);
  });
