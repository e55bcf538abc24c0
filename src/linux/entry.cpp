// bbsad for Linux, with no C runtime: the kernel starts the process at
// _start, which writes the screen to standard output and exits. The same
// code serves every CPU; linux/arch.h brings in what differs.

#include "common/write_all.h"
#include "common/write_error.h"
#include "common/written_banner.h"
#include "linux/sys.h"

namespace {

constexpr auto message = write_error + lit("\n");

} // namespace

extern "C" [[noreturn]] void _start() {
  const auto out = [](const char *p, unsigned long n) {
    return sys::write(1, p, n);
  };
  if (write_all(out, written_banner, written_banner_length) != 0) {
    sys::write(2, message.c, message.size);
    sys::exit(1);
  }
  sys::exit(0);
}
