#!/usr/bin/env node
// bbsad: runs bbsad.wasm, which stands beside this file, under Node.js's
// own WASI (preview 1), and exits with the module's status. The module gets
// no arguments, no environment and no directory, so it can reach no file;
// its standard input, output and error are the process's own.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

function run(file) {
  // Node.js warns on standard error that its WASI is experimental; nothing
  // but the module's own output may reach it.
  const emitWarning = process.emitWarning;
  process.emitWarning = (warning, ...rest) => {
    const type = typeof rest[0] === 'string' ? rest[0] : rest[0]?.type;
    if (type !== 'ExperimentalWarning' || !String(warning).includes('WASI')) {
      emitWarning.call(process, warning, ...rest);
    }
  };
  const { WASI } = require('node:wasi');
  process.emitWarning = emitWarning;

  const wasi = new WASI({
    version: 'preview1',
    args: [],
    env: {},
    preopens: {},
    returnOnExit: true,
  });
  const module = new WebAssembly.Module(
    fs.readFileSync(path.join(__dirname, file)));
  const instance = new WebAssembly.Instance(module, {
    wasi_snapshot_preview1: wasi.wasiImport,
  });
  process.exitCode = wasi.start(instance);
}

module.exports = { run };

if (require.main === module) {
  run('bbsad.wasm');
}
