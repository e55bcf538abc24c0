// caller: a telnet caller of the tests' and the benchmark's own, on
// loopback. It connects, behaves as KIND says, and reports how the
// connection ended: "eof" (a read that returned 0), "reset", or "open" when
// nothing ended it within 10 seconds.
//
//   caller HOST PORT KIND [SOURCE]
//       one caller, from the address SOURCE if given: what it received
//       goes to standard output, "end=... ms=..." to standard error.
//       KIND: reads          reads until the end
//             negotiates     sends a telnet negotiation at once, reads
//                            half a second later
//             half-closes    shuts its side down at once, then reads
//             closes         closes at once without reading (end=closed)
//             silent         reads, sends nothing, keeps the connection
//                            open for 8 seconds
//             floods         sends without end while it reads
//   caller --hold COUNT SECONDS HOST PORT SOURCE
//       COUNT silent callers from SOURCE, each holding its connection
//       SECONDS after the screen; "held N" on standard output when all
//       have read their screen.
//   caller --free-port
//       prints a TCP port of 127.0.0.1 that is free now.
//   caller --load COUNT PARALLEL SOURCES HOST PORT EXPECTED
//       COUNT callers that read, at most PARALLEL at once, spread over
//       the addresses 127.0.0.2 to 127.0.0.(SOURCES + 1); each must get
//       the bytes of the file EXPECTED, then the end of the data. Prints
//       the connections per second and the time from connect to the last
//       byte (median and 99th percentile); status 1 if any caller got
//       anything else. Under load a caller waits a minute, not 10 seconds.
//
// Status 2 for a wrong command line or a connection that could not be
// made.

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The longest that a read is waited for: 10 seconds, and a minute under
// load, when a caller may wait in the queue for its turn.
int wait_ms = 10000;

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "caller: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

int connect_to(const char *host, int port, const char *source) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    fail("socket");
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (source != nullptr) {
    if (inet_pton(AF_INET, source, &a.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      fail(std::string("bind to ") + source);
    }
  }
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host, &a.sin_addr) != 1 ||
      connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    fail(std::string("connect to ") + host);
  }
  return fd;
}

struct Received {
  std::string bytes;
  std::string end; // eof, reset, open
  Clock::time_point last;
};

// Reads until the end of the data, a reset or wait_ms of silence.
Received read_all(int fd) {
  Received r;
  r.last = Clock::now();
  char buf[4096];
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) {
      r.end = "open";
      return r;
    }
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      r.bytes.append(buf, static_cast<size_t>(n));
      r.last = Clock::now();
    } else {
      r.end = n == 0 ? "eof" : errno == ECONNRESET ? "reset" : "error";
      return r;
    }
  }
}

long ms_since(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t)
          .count());
}

int one(const char *host, int port, const std::string &kind,
        const char *source) {
  const auto start = Clock::now();
  const int fd = connect_to(host, port, source);
  Received r;
  std::atomic<bool> stop{false};
  std::thread flood;
  if (kind == "reads" || kind == "silent") {
    r = read_all(fd);
  } else if (kind == "negotiates") {
    // IAC DO ECHO, IAC WILL NAWS, IAC WILL TERMINAL-TYPE, IAC DO SGA
    const unsigned char ask[] = {255, 253, 1,  255, 251, 31,
                                 255, 251, 24, 255, 253, 3};
    if (write(fd, ask, sizeof ask) != static_cast<ssize_t>(sizeof ask)) {
      fail("write");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    r = read_all(fd);
  } else if (kind == "half-closes") {
    shutdown(fd, SHUT_WR);
    r = read_all(fd);
  } else if (kind == "closes") {
    close(fd);
    std::fprintf(stderr, "end=closed ms=%ld\n", ms_since(start));
    return 0;
  } else if (kind == "floods") {
    flood = std::thread([fd, &stop] {
      const std::string junk(4096, 'x');
      const auto until = Clock::now() + std::chrono::milliseconds(wait_ms);
      while (!stop && Clock::now() < until &&
             send(fd, junk.data(), junk.size(), MSG_NOSIGNAL) > 0) {
      }
    });
    r = read_all(fd);
  } else {
    std::fprintf(stderr, "caller: no kind %s\n", kind.c_str());
    return 2;
  }
  std::fwrite(r.bytes.data(), 1, r.bytes.size(), stdout);
  std::fprintf(stderr, "end=%s ms=%ld\n", r.end.c_str(), ms_since(start));
  if (kind == "silent") {
    std::this_thread::sleep_for(std::chrono::seconds(8));
  }
  stop = true;
  if (flood.joinable()) {
    flood.join();
  }
  close(fd);
  return 0;
}

int hold(int count, int seconds, const char *host, int port,
         const char *source) {
  std::vector<int> fds;
  fds.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    fds.push_back(connect_to(host, port, source));
  }
  for (int fd : fds) {
    if (read_all(fd).end != "eof") {
      std::fprintf(stderr, "caller: a held caller got no screen\n");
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

int load(int count, int parallel, int sources, const char *host, int port,
         const char *expected_path) {
  wait_ms = 60000;
  std::ifstream f(expected_path, std::ios::binary);
  const std::string expected{std::istreambuf_iterator<char>(f), {}};
  std::atomic<int> next{0}, wrong{0};
  std::mutex m;
  std::vector<double> latencies;
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(parallel));
  for (int t = 0; t < parallel; ++t) {
    threads.emplace_back([&] {
      for (int i; (i = next++) < count;) {
        const std::string source = "127.0.0." + std::to_string(2 + i % sources);
        const auto begin = Clock::now();
        const int fd = connect_to(host, port, source.c_str());
        const Received r = read_all(fd);
        close(fd);
        const double ms =
            std::chrono::duration<double, std::milli>(r.last - begin).count();
        if (r.bytes != expected || r.end != "eof") {
          ++wrong;
          std::lock_guard<std::mutex> lock(m);
          std::fprintf(stderr, "caller %d from %s: %zu bytes, end=%s\n", i,
                       source.c_str(), r.bytes.size(), r.end.c_str());
        }
        std::lock_guard<std::mutex> lock(m);
        latencies.push_back(ms);
      }
    });
  }
  for (auto &t : threads) {
    t.join();
  }
  const double seconds =
      std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    const double last = static_cast<double>(latencies.size() - 1);
    return latencies[static_cast<size_t>(q * last)];
  };
  std::printf("connections=%d wrong=%d per_second=%.0f median_ms=%.2f "
              "p99_ms=%.2f\n",
              count, wrong.load(), count / seconds, at(0.5), at(0.99));
  return wrong == 0 ? 0 : 1;
}

} // namespace

int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size) != 0) {
    fail("a free port");
  }
  std::printf("%d\n", ntohs(a.sin_port));
  close(fd);
  return 0;
}

int main(int argc, char **argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 1 && a[0] == "--free-port") {
    return free_port();
  }
  if (a.size() == 6 && a[0] == "--hold") {
    return hold(std::atoi(argv[2]), std::atoi(argv[3]), argv[4],
                std::atoi(argv[5]), argv[6]);
  }
  if (a.size() == 7 && a[0] == "--load") {
    return load(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                argv[5], std::atoi(argv[6]), argv[7]);
  }
  if (a.size() == 3 || a.size() == 4) {
    return one(argv[1], std::atoi(argv[2]), a[2],
               a.size() == 4 ? argv[4] : nullptr);
  }
  std::fputs("usage: caller HOST PORT KIND [SOURCE]\n"
             "       caller --free-port\n"
             "       caller --hold COUNT SECONDS HOST PORT SOURCE\n"
             "       caller --load COUNT PARALLEL SOURCES HOST PORT EXPECTED\n",
             stderr);
  return 2;
}
