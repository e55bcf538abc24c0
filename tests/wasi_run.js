// node wasi_run.js MODULE [ARG...]: runs a WASI preview 1 module under
// Node.js's own WASI as a host that passes it everything: MODULE and the
// arguments as its arguments, and this process's whole environment. Exits
// with the module's status.
'use strict';

const fs = require('node:fs');
const { WASI } = require('node:wasi');

const [file, ...args] = process.argv.slice(2);
const wasi = new WASI({
  version: 'preview1',
  args: [file, ...args],
  env: process.env,
  returnOnExit: true,
});
const instance = new WebAssembly.Instance(
  new WebAssembly.Module(fs.readFileSync(file)),
  { wasi_snapshot_preview1: wasi.wasiImport });
process.exitCode = wasi.start(instance);
