// bbsad for Linux on x86-64, with no C runtime: the kernel starts the
// process at _start, which writes the screen to standard output and exits.
// A write the kernel takes only in part is carried on from where it stopped.

#include "output.h"

namespace {

long write(int fd, const char *p, unsigned long n) {
  long r;
  asm volatile("syscall"
               : "=a"(r)
               : "0"(1L), "D"(fd), "S"(p), "d"(n)
               : "rcx", "r11", "memory");
  return r;
}

[[noreturn]] void exit(int status) {
  asm volatile("syscall" : : "a"(60L), "D"(status));
  __builtin_unreachable();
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
