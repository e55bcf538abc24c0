// bbsad for Linux, with no C runtime: the kernel starts the process at
// _start, which writes the screen to standard output and exits. A write the
// kernel takes only in part is carried on from where it stopped. The same
// code serves every machine; linux/arch.h brings in what differs.

#include "linux/arch.h"
#include "output.h"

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
  const char *p = output;
  unsigned long left = output_length;
  do {
    long n = write(1, p, left);
    if (n <= 0) {
      write(2, message, sizeof message - 1);
      exit(1);
    }
    p += n;
    left -= static_cast<unsigned long>(n);
  } while (left != 0);
  exit(0);
}
