// caller: a telnet caller of the tests' and the benchmark's own, on
// loopback; HOST and SOURCE are IPv4 or IPv6 addresses. It connects,
// behaves as KIND says, and reports what it was shown, with the telnet
// commands that came with it taken out as a telnet client takes them (by
// a decoder of its own, telnet_client.h, not the server's filter), and how
// the connection ended: "eof" (a read that returned 0), "reset", "open"
// when nothing ended it within a minute, or "closed" for a caller that
// closed first.
//
//   caller HOST PORT KIND [SOURCE]
//       one caller, from the address SOURCE if given: what it was shown
//       goes to standard output, "end=... ms=..." to standard error, and
//       for a flooder " let_go_ms=...", when its sending failed.
//       KIND: reads          reads until the end, sending nothing
//             negotiates     sends a telnet negotiation at once, then
//                            reads until the end
//             key            sends a telnet negotiation at once, a key
//                            half a second later, and reads until the end
//             half-closes    shuts its side down at once, then reads
//             closes         closes at once without reading
//             resets         resets the connection at once
//             silent         reads until the end, then keeps the
//                            connection open for 8 seconds
//             never-reads    reads nothing until 5 seconds past the
//                            deadline of a line with the default hold
//                            (the hold and the linger), then reads what
//                            came
//             floods         sends telnet commands, never a key, without
//                            end while it reads, until the server lets it
//                            go or a minute has passed
//   caller --hold COUNT SECONDS HOST PORT SOURCE EXPECTED
//       COUNT callers from SOURCE, each holding its connection SECONDS
//       after it was shown the screen (the bytes of the file EXPECTED);
//       "held N" on standard output when all were shown it, and status 1
//       if any was not.
//   caller --wait HOST PORT
//       waits until something listens on PORT, for 10 seconds at most,
//       connecting and closing at once every 50 ms; status 2 if nothing
//       came to listen.
//   caller --free-port
//       prints a TCP port of 127.0.0.1 that is free now, below the ports
//       of outgoing connections.
//   caller --load COUNT PARALLEL SOURCES HOST PORT EXPECTED
//       COUNT callers that read the screen and hang up, at most PARALLEL
//       at once, spread over the addresses 127.0.0.2 to
//       127.0.0.(SOURCES + 1); each must be shown the bytes of the file
//       EXPECTED. Prints the connections per second and the time from
//       connect to the end of the data, the screen's last byte or, where
//       it came first or EXPECTED is empty, the end of the connection
//       (median and 99th percentile); status 1 if any caller was shown
//       anything else.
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

#include "telnet/limits.h"
#include "telnet_client.h"

namespace {

using Clock = std::chrono::steady_clock;

// The longest that a read is waited for.
constexpr int wait_ms = 60000;
// How long the caller that never reads waits before it reads: past the
// deadline of a line held the default time, so that the server has let it
// go, with the screen still unread, by then.
constexpr auto never_reads_for = std::chrono::seconds(
    telnet_limits::hold_seconds + telnet_limits::linger_seconds + 5);

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "caller: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

// TEXT's address and PORT, IPv6 when it has a colon; its length, or 0
// when TEXT is no address.
socklen_t address_of(const char *text, int port, sockaddr_storage &a) {
  a = {};
  if (std::strchr(text, ':') != nullptr) {
    auto &in6 = reinterpret_cast<sockaddr_in6 &>(a);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(static_cast<uint16_t>(port));
    return inet_pton(AF_INET6, text, &in6.sin6_addr) == 1 ? sizeof in6 : 0;
  }
  auto &in = reinterpret_cast<sockaddr_in &>(a);
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(port));
  return inet_pton(AF_INET, text, &in.sin_addr) == 1 ? sizeof in : 0;
}

int connect_to(const char *host, int port, const char *source) {
  sockaddr_storage a{};
  const socklen_t length = address_of(host, port, a);
  if (length == 0) {
    errno = EINVAL;
    fail(std::string("no address ") + host);
  }
  const int fd = socket(a.ss_family, SOCK_STREAM, 0);
  if (fd < 0) {
    fail("socket");
  }
  if (source != nullptr) {
    sockaddr_storage from{};
    const socklen_t from_length = address_of(source, 0, from);
    if (from_length == 0 ||
        bind(fd, reinterpret_cast<sockaddr *>(&from), from_length) != 0) {
      fail(std::string("bind to ") + source);
    }
  }
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), length) != 0) {
    fail(std::string("connect to ") + host);
  }
  return fd;
}

long ms_since(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t)
          .count());
}

// What a telnet client shows: the bytes, without the commands.
struct Shown {
  std::string bytes;
  std::string end = "open";              // eof, reset, open
  Clock::time_point last = Clock::now(); // the last byte
  Clock::time_point ended = last;        // the end, or the last byte
  telnet_client client;

  void take(const char *p, size_t n) { client.take({p, n}, bytes); }
};

// Reads until the end of the data, a reset, a minute of silence, or, with
// ENOUGH, once that many bytes were shown.
Shown read_all(int fd, size_t enough = 0) {
  Shown s;
  char buf[4096];
  for (;;) {
    if (enough != 0 && s.bytes.size() >= enough) {
      s.end = "enough";
      s.ended = s.last;
      return s;
    }
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) {
      s.ended = Clock::now();
      return s;
    }
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      s.take(buf, static_cast<size_t>(n));
      s.last = Clock::now();
    } else {
      s.end = n == 0 ? "eof" : errno == ECONNRESET ? "reset" : "error";
      s.ended = Clock::now();
      return s;
    }
  }
}

void send_all(int fd, const std::string &bytes) {
  if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(bytes.size())) {
    fail("send");
  }
}

// IAC DO ECHO, IAC WILL NAWS, IAC WILL TERMINAL-TYPE, IAC DO SGA, and the
// window's size: IAC SB NAWS 0 80 0 25 IAC SE.
const std::string negotiation{"\xff\xfd\x01\xff\xfb\x1f\xff\xfb\x18\xff\xfd\x03"
                              "\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0",
                              21};

int one(const char *host, int port, const std::string &kind,
        const char *source) {
  const auto start = Clock::now();
  const int fd = connect_to(host, port, source);
  Shown r;
  std::atomic<long> let_go{-1};
  std::thread flood;
  if (kind == "reads" || kind == "silent") {
    r = read_all(fd);
  } else if (kind == "negotiates") {
    send_all(fd, negotiation);
    r = read_all(fd);
  } else if (kind == "key") {
    send_all(fd, negotiation);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    send_all(fd, "x");
    r = read_all(fd);
  } else if (kind == "half-closes") {
    shutdown(fd, SHUT_WR);
    r = read_all(fd);
  } else if (kind == "closes" || kind == "resets") {
    if (kind == "resets") {
      const linger now = {1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    close(fd);
    std::fprintf(stderr, "end=closed ms=%ld\n", ms_since(start));
    return 0;
  } else if (kind == "never-reads") {
    std::this_thread::sleep_for(never_reads_for);
    r = read_all(fd);
  } else if (kind == "floods") {
    flood = std::thread([fd, start, &let_go] {
      // IAC NOP, over and over: commands, never a key.
      std::string junk;
      for (int i = 0; i < 2048; ++i) {
        junk += "\xff\xf1";
      }
      const timeval second = {1, 0};
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
      while (ms_since(start) < wait_ms) {
        if (send(fd, junk.data(), junk.size(), MSG_NOSIGNAL) < 0 &&
            errno != EAGAIN && errno != EWOULDBLOCK) {
          let_go = ms_since(start);
          return;
        }
      }
    });
    r = read_all(fd);
    flood.join();
  } else {
    std::fprintf(stderr, "caller: no kind %s\n", kind.c_str());
    return 2;
  }
  std::fwrite(r.bytes.data(), 1, r.bytes.size(), stdout);
  std::fprintf(
      stderr, "end=%s ms=%ld", r.end.c_str(),
      static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(r.ended - start)
              .count()));
  if (kind == "floods") {
    std::fprintf(stderr, " let_go_ms=%ld", let_go.load());
  }
  std::fprintf(stderr, "\n");
  if (kind == "silent") {
    std::this_thread::sleep_for(std::chrono::seconds(8));
  }
  close(fd);
  return 0;
}

size_t screen_length(const char *path) {
  std::ifstream f(path, std::ios::binary);
  return std::string{std::istreambuf_iterator<char>(f), {}}.size();
}

int hold(int count, int seconds, const char *host, int port, const char *source,
         size_t screen) {
  std::vector<int> fds;
  fds.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    fds.push_back(connect_to(host, port, source));
  }
  for (int fd : fds) {
    if (read_all(fd, screen).bytes.size() != screen) {
      std::fprintf(stderr, "caller: a held caller was not shown the screen\n");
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
        const Shown r = read_all(fd, expected.size());
        close(fd);
        // To the end of the data: the screen's last byte, or the end of
        // the connection where it came first or no screen was expected.
        const double ms =
            std::chrono::duration<double, std::milli>(r.ended - begin).count();
        std::lock_guard<std::mutex> lock(m);
        if (r.bytes != expected) {
          ++wrong;
          std::fprintf(stderr, "caller %d from %s: %zu bytes, end=%s\n", i,
                       source.c_str(), r.bytes.size(), r.end.c_str());
        }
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

int wait_for(const char *host, int port) {
  sockaddr_storage a{};
  const socklen_t length = address_of(host, port, a);
  if (length == 0) {
    errno = EINVAL;
    fail(std::string("no address ") + host);
  }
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
    fail("a free port below the kernel's own");
  }
  std::srand(static_cast<unsigned>(getpid()) ^
             static_cast<unsigned>(Clock::now().time_since_epoch().count()));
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
  fail("a free port");
}

} // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 1 && a[0] == "--free-port") {
    return free_port();
  }
  if (a.size() == 3 && a[0] == "--wait") {
    return wait_for(argv[2], std::atoi(argv[3]));
  }
  if (a.size() == 7 && a[0] == "--hold") {
    return hold(std::atoi(argv[2]), std::atoi(argv[3]), argv[4],
                std::atoi(argv[5]), argv[6], screen_length(argv[7]));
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
             "       caller --wait HOST PORT\n"
             "       caller --free-port\n"
             "       caller --hold COUNT SECONDS HOST PORT SOURCE EXPECTED\n"
             "       caller --load COUNT PARALLEL SOURCES HOST PORT EXPECTED\n",
             stderr);
  return 2;
}
