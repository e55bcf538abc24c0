// bbsad as a WebAssembly module for WASI preview 1, with no C library and
// no WASI library: the runtime starts it at _start, which writes the screen
// to standard output with fd_write and ends with proc_exit. The module
// imports these two calls and nothing else.

#include "common/write_all.h"
#include "common/write_error.h"
#include "common/written_banner.h"

namespace wasi {

// A buffer to write: where it starts and how many bytes it holds.
struct ciovec {
  const char *buf;
  unsigned long len;
};

extern "C" {
// Writes the buffers to a descriptor; returns an errno, 0 for success, and
// stores how many bytes were taken.
__attribute__((import_module("wasi_snapshot_preview1"),
               import_name("fd_write"))) int
fd_write(int fd, const ciovec *iovs, unsigned long iovs_len,
         unsigned long *taken);

// Ends the process with a status; it does not return.
[[noreturn]] __attribute__((import_module("wasi_snapshot_preview1"),
                            import_name("proc_exit"))) void
proc_exit(unsigned status);
}

} // namespace wasi

namespace {

// The one buffer of each write, and what it took: static, so that the
// module needs no stack.
wasi::ciovec iov;
unsigned long taken;

long write(int fd, const char *p, unsigned long n) {
  iov = {p, n};
  taken = 0;
  if (wasi::fd_write(fd, &iov, 1, &taken) != 0) {
    return -1;
  }
  return static_cast<long>(taken);
}

constexpr auto message = write_error + lit("\n");

} // namespace

extern "C" [[noreturn]] void _start() {
  const auto out = [](const char *p, unsigned long n) {
    return write(1, p, n);
  };
  if (write_all(out, written_banner, written_banner_length) != 0) {
    write(2, message.c, message.size);
    wasi::proc_exit(1);
  }
  wasi::proc_exit(0);
}
