// free-port: a port for a server of the tests, the benchmark or
// script/run.
//
//   free-port
//       prints a TCP port of 127.0.0.1 that is free now, below the ports
//       of outgoing connections; status 2 if it found none, or for a
//       wrong command line.

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "calling.h"

namespace {

// A port below the range that the kernel takes the ports of outgoing
// connections from, so that no caller's connection can take it before the
// server that it is for listens on it; one that is free now, by chance
// among the rest, so that tests that run at once pick different ones.
int free_port() {
  int low = 32768, high = 60999;
  if (std::FILE *f =
          std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d %d", &low, &high) != 2) {
      low = 32768;
    }
    std::fclose(f);
  }
  const int first = 10000;
  const int count = low - first;
  if (count < 1000) {
    errno = ERANGE;
    calling::fail("a free port below the kernel's own");
  }
  std::srand(static_cast<unsigned>(getpid()) ^
             static_cast<unsigned>(
                 std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int i = 0; i < 1000; ++i) {
    const int port = first + std::rand() % count;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool free =
        fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    if (free) {
      std::printf("%d\n", port);
      return 0;
    }
  }
  calling::fail("a free port");
}

} // namespace

int main(int argc, char **) {
  if (argc == 1) {
    return free_port();
  }
  std::fputs("usage: free-port\n", stderr);
  return 2;
}
