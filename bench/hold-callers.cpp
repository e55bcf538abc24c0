// hold-callers: callers that hold their connections, for a server's
// limits.
//
//   hold-callers COUNT SECONDS HOST PORT SOURCE EXPECTED
//       COUNT callers from SOURCE, each holding its connection SECONDS
//       after it was shown the screen (the bytes of the file EXPECTED);
//       "held N" on standard output when all were shown it, and status 1
//       if any was not.
//
// Status 2 for a wrong command line or a connection that could not be
// made.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>
#include <vector>

#include "calling.h"

namespace {

using namespace calling;

int hold(int count, int seconds, const char *host, int port, const char *source,
         size_t screen) {
  files_for(static_cast<unsigned long>(count));
  std::vector<int> fds;
  fds.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    fds.push_back(connect_to(host, port, source));
  }
  for (int fd : fds) {
    if (read_all(fd, screen).bytes.size() != screen) {
      std::fprintf(stderr,
                   "hold-callers: a held caller was not shown the screen\n");
      return 1;
    }
  }
  std::printf("held %d\n", count);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  for (int fd : fds) {
    close(fd);
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 7) {
    return hold(std::atoi(argv[1]), std::atoi(argv[2]), argv[3],
                std::atoi(argv[4]), argv[5], contents(argv[6]).size());
  }
  std::fputs("usage: hold-callers COUNT SECONDS HOST PORT SOURCE EXPECTED\n",
             stderr);
  return 2;
}
