// The test waits for this worker to know the extension is loaded; it needs no code.
