// wait-port: waits until a server listens.
//
//   wait-port HOST PORT
//       waits until something listens on PORT of HOST, for 10 seconds at
//       most, connecting and closing at once every 50 ms; status 2 if
//       nothing came to listen, or for a wrong command line.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "calling.h"

namespace {

using namespace calling;

int wait_for(const char *host, int port) {
  sockaddr_storage a{};
  const socklen_t length = address_or_fail(host, port, a);
  for (int i = 0; i < 200; ++i) {
    const int fd = socket(a.ss_family, SOCK_STREAM, 0);
    const bool up =
        fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), length) == 0;
    close(fd);
    if (up) {
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  fail(std::string("nothing listens on ") + host);
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 3) {
    return wait_for(argv[1], std::atoi(argv[2]));
  }
  std::fputs("usage: wait-port HOST PORT\n", stderr);
  return 2;
}
