// Firefox runs this as the extension's background script (Chromium starts
// background.js as its service worker instead). Firefox lets no driver into an
// extension's pages, so when the test has put test-server.json beside this file,
// the background page takes calls to the helpers of checks.js from the test's HTTP
// server on 127.0.0.1 and posts their results back, one call at a time.
(async () => {
  let server;
  try {
    ({ server } = await (await fetch(chrome.runtime.getURL('test-server.json'))).json());
  } catch {
    return; // loaded by hand: nothing drives it
  }
  const extension = encodeURIComponent(chrome.runtime.id);
  for (;;) {
    const next = await fetch(`${server}/next?extension=${extension}`);
    if (!next.ok) return;
    const call = await next.json();
    let outcome;
    try {
      outcome = { value: await globalThis[call.name](...call.args) };
    } catch (error) {
      outcome = { thrown: String(error) };
    }
    await fetch(`${server}/result?extension=${extension}`, {
      method: 'POST',
      body: JSON.stringify({ seq: call.seq, ...outcome }),
    });
  }
})();
