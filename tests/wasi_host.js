// node wasi_host.js MODULE MODE MAX-CALLS: runs a WASI preview 1 module
// under a host of its own that provides only fd_write and proc_exit, and
// exits with the module's status. What the module writes to descriptors 1
// and 2 goes to this process's standard output and error.
//
//   MODE short    fd_write takes at most 100 bytes a call
//   MODE errno    fd_write on descriptor 1 fails with EIO, and stores a
//                 count all the same, which WASI does not promise to leave
//                 alone on an error: only the errno says that it failed
//
// More than MAX-CALLS calls of fd_write end the run with status 70.
'use strict';

const fs = require('node:fs');

const [file, mode, maxCalls] = process.argv.slice(2);
const EBADF = 8;
const EIO = 29;
const written = { 1: [], 2: [] };
let calls = 0;
let memory;

class Exit {
  constructor(status) { this.status = status; }
}

const imports = {
  wasi_snapshot_preview1: {
    fd_write(fd, iovs, count, takenAt) {
      if (++calls > Number(maxCalls)) {
        throw new Exit(70);
      }
      if (!(fd in written)) {
        return EBADF;
      }
      const view = new DataView(memory.buffer);
      if (mode === 'errno' && fd === 1) {
        view.setUint32(takenAt, view.getUint32(iovs + 4, true), true);
        return EIO;
      }
      let taken = 0;
      for (let i = 0; i < count; i++) {
        const at = view.getUint32(iovs + 8 * i, true);
        const length = view.getUint32(iovs + 8 * i + 4, true);
        const n = mode === 'short' ? Math.min(length, 100 - taken) : length;
        written[fd].push(Buffer.from(memory.buffer.slice(at, at + n)));
        taken += n;
      }
      view.setUint32(takenAt, taken, true);
      return 0;
    },
    proc_exit(status) {
      throw new Exit(status);
    },
  },
};

const instance = new WebAssembly.Instance(
  new WebAssembly.Module(fs.readFileSync(file)), imports);
memory = instance.exports.memory;
let status;
try {
  instance.exports._start();
  status = 0;
} catch (e) {
  if (!(e instanceof Exit)) {
    throw e;
  }
  status = e.status;
}
fs.writeSync(1, Buffer.concat(written[1]));
fs.writeSync(2, Buffer.concat(written[2]));
if (status === 70) {
  fs.writeSync(2, `wasi_host: more than ${maxCalls} calls of fd_write\n`);
}
process.exitCode = status;
