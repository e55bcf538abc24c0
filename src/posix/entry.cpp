// bbsad through the C library's write(2), for any POSIX system. A write the
// system takes only in part is carried on from where it stopped.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "output.h"

int main() {
  const char *p = output;
  size_t left = output_length;
  while (left != 0) {
    ssize_t n = write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      if (n < 0) {
        std::fprintf(stderr, "bbsad: write error: %s\n", std::strerror(errno));
      } else {
        std::fputs("bbsad: write error\n", stderr);
      }
      return 1;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}
