// bbsad for Linux, with no C runtime: the kernel starts the process at
// _start, which writes the screen to standard output and exits. The same
// code serves every machine; linux/arch.h brings in what differs.

#include "linux/arch.h"
#include "write_all.h"
#include "written_banner.h"

namespace {

long write(int fd, const char *p, unsigned long n) {
  return sys::call3(sys::nr_write, fd, reinterpret_cast<long>(p),
                    static_cast<long>(n));
}

[[noreturn]] void exit(int status) {
  sys::call1_noreturn(sys::nr_exit, status);
}

constexpr char message[] = "bbsad: write error\n";

} // namespace

extern "C" [[noreturn]] void _start() {
  const auto out = [](const char *p, unsigned long n) {
    return write(1, p, n);
  };
  if (write_all(out, written_banner, written_banner_length) != 0) {
    write(2, message, sizeof message - 1);
    exit(1);
  }
  exit(0);
}
