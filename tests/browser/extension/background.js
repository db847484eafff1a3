// Chromium's service worker: the test waits for it to know the extension is loaded;
// it needs no code. (Firefox runs the "scripts" of the manifest's background instead.)
