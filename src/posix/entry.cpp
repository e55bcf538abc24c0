// bbsad through the C library's write(2), for any POSIX system.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "common/write_all.h"
#include "common/write_error.h"
#include "common/written_banner.h"

int main() {
  int error = 0; // errno of the write that failed, if one did
  const auto out = [&error](const char *p, unsigned long n) -> long {
    ssize_t taken;
    do {
      taken = write(STDOUT_FILENO, p, n);
    } while (taken < 0 && errno == EINTR);
    if (taken < 0) {
      error = errno;
    }
    return taken;
  };
  if (write_all(out, written_banner, written_banner_length) == 0) {
    return 0;
  }
  const int length = write_error.size;
  if (error != 0) {
    std::fprintf(stderr, "%.*s: %s\n", length, write_error.c,
                 std::strerror(error));
  } else {
    std::fprintf(stderr, "%.*s\n", length, write_error.c);
  }
  return 1;
}
