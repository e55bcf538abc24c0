// bbsad through the C library's write(2), for any POSIX system.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "write_all.h"
#include "written_banner.h"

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
  if (error != 0) {
    std::fprintf(stderr, "bbsad: write error: %s\n", std::strerror(error));
  } else {
    std::fputs("bbsad: write error\n", stderr);
  }
  return 1;
}
