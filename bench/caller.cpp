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
//           Terminals, which answer the question (ESC [ 6 n) once they
//           have been shown it, and read until the end:
//             answers-utf-8  as a UTF-8 terminal: ESC [ row ; column R,
//                            the row where what it was shown left the
//                            cursor and the column, each character after
//                            the last CR one column, a UTF-8 sequence one
//             answers-cp437  as a code page 437 terminal: each byte one
//                            column
//             answers-junk   with the UTF-8 answer, its last byte wrong
//             answers-half   with the UTF-8 answer up to its ";", a byte
//                            at a time with a telnet command after the
//                            first, and never the rest
//             answers-floods with the UTF-8 answer, then as floods does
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
//   caller --load COUNT PARALLEL SOURCES HOST PORT EXPECTED [ANSWER AFTER]
//       COUNT callers that read the screen and hang up, at most PARALLEL
//       at once, spread over the addresses 127.0.0.2 to
//       127.0.0.(SOURCES + 1); each must be shown the bytes of the file
//       EXPECTED, then those of the file AFTER, and nothing more before it
//       hangs up. With ANSWER, each answers the question once it has been
//       shown it, as the terminal kinds do: utf-8 or cp437, or none.
//       Prints the connections per second and the time to the right
//       picture, from connect to the last byte of EXPECTED, or for a
//       utf-8 answer to that of AFTER (the redraw's); where the end of the
//       connection came first or nothing was expected, to the end (median,
//       99th percentile, mean and standard deviation); status 1 if any
//       caller was shown anything else.
//
// Status 2 for a wrong command line or a connection that could not be
// made.

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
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
  Clock::time_point pictured = last;     // see read_all's PICTURE
  telnet_client client;

  void take(const char *p, size_t n) { client.take({p, n}, bytes); }
};

// The question's own bytes, which every terminal answers: where is the
// cursor.
const std::string question_asked = "\x1b[6n";

// What a terminal does once it has been shown the question, given what it
// was shown up to it.
using answering = std::function<void(const std::string &shown)>;

// Reads until the end of the data, a reset, a minute of silence, or, with
// ENOUGH, once that many bytes were shown; calls ANSWER, where given, once
// the question has been shown. The time that PICTURE bytes had been shown,
// or the end where that came first, is the picture's.
Shown read_all(int fd, size_t enough = 0, const answering &answer = {},
               size_t picture = 0) {
  Shown s;
  bool pictured = false;
  bool answered = !answer;
  char buf[4096];
  for (;;) {
    if (!pictured && picture != 0 && s.bytes.size() >= picture) {
      pictured = true;
      s.pictured = s.last;
    }
    if (!answered) {
      const size_t asked = s.bytes.find(question_asked);
      if (asked != std::string::npos) {
        answered = true;
        answer(s.bytes.substr(0, asked));
      }
    }
    if (enough != 0 && s.bytes.size() >= enough) {
      s.end = "enough";
      s.ended = s.last;
      break;
    }
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) {
      s.ended = Clock::now();
      break;
    }
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      s.take(buf, static_cast<size_t>(n));
      s.last = Clock::now();
    } else {
      s.end = n == 0 ? "eof" : errno == ECONNRESET ? "reset" : "error";
      s.ended = Clock::now();
      break;
    }
  }
  if (!pictured) {
    s.pictured = s.ended;
  }
  return s;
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

// The answer of a terminal that was shown SHOWN before the question:
// ESC [ row ; column R, where the cursor stands. Each line feed goes a row
// down, to the negotiation's 25th at most; from the last CR, each byte is
// a column, or in UTF-8 each sequence.
std::string answer_of(const std::string &shown, bool utf8) {
  const size_t line_feeds =
      static_cast<size_t>(std::count(shown.begin(), shown.end(), '\n'));
  const size_t row = std::min<size_t>(1 + line_feeds, 25);
  const size_t cr = shown.rfind('\r');
  size_t column = 1;
  for (size_t i = cr == std::string::npos ? 0 : cr + 1; i < shown.size(); ++i) {
    if (!utf8 || (static_cast<unsigned char>(shown[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "R";
}

// IAC NOP, over and over: commands, never a key, sent from another thread
// without end until the server lets the caller go (LET_GO, the time since
// START that sending failed) or a minute has passed since START.
std::thread flood(int fd, Clock::time_point start, std::atomic<long> &let_go) {
  return std::thread([fd, start, &let_go] {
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
}

int one(const char *host, int port, const std::string &kind,
        const char *source) {
  const auto start = Clock::now();
  const int fd = connect_to(host, port, source);
  Shown r;
  std::atomic<long> let_go{-1};
  std::thread flooding;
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
    flooding = flood(fd, start, let_go);
    r = read_all(fd);
  } else if (kind == "answers-utf-8" || kind == "answers-cp437") {
    r = read_all(fd, 0, [fd, &kind](const std::string &shown) {
      send_all(fd, answer_of(shown, kind == "answers-utf-8"));
    });
  } else if (kind == "answers-junk") {
    r = read_all(fd, 0, [fd](const std::string &shown) {
      std::string junk = answer_of(shown, true);
      junk.back() = 'x';
      send_all(fd, junk);
    });
  } else if (kind == "answers-half") {
    r = read_all(fd, 0, [fd](const std::string &shown) {
      const std::string whole = answer_of(shown, true);
      const std::string half = whole.substr(0, whole.find(';') + 1);
      for (size_t i = 0; i < half.size(); ++i) {
        send_all(fd, half.substr(i, 1) + (i == 0 ? "\xff\xf1" : ""));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  } else if (kind == "answers-floods") {
    r = read_all(fd, 0, [&](const std::string &shown) {
      send_all(fd, answer_of(shown, true));
      flooding = flood(fd, start, let_go);
    });
  } else {
    std::fprintf(stderr, "caller: no kind %s\n", kind.c_str());
    return 2;
  }
  if (flooding.joinable()) {
    flooding.join();
  }
  std::fwrite(r.bytes.data(), 1, r.bytes.size(), stdout);
  std::fprintf(
      stderr, "end=%s ms=%ld", r.end.c_str(),
      static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(r.ended - start)
              .count()));
  if (kind == "floods" || kind == "answers-floods") {
    std::fprintf(stderr, " let_go_ms=%ld", let_go.load());
  }
  std::fprintf(stderr, "\n");
  if (kind == "silent") {
    std::this_thread::sleep_for(std::chrono::seconds(8));
  }
  close(fd);
  return 0;
}

std::string contents(const char *path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    fail(std::string("read ") + path);
  }
  return {std::istreambuf_iterator<char>(f), {}};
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
         const std::string &expected, const std::string &answer,
         const std::string &after) {
  const bool utf8 = answer == "utf-8";
  const std::string all = expected + after;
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
        answering answers;
        if (answer != "none") {
          answers = [fd, utf8](const std::string &shown) {
            send_all(fd, answer_of(shown, utf8));
          };
        }
        const Shown r = read_all(fd, all.size(), answers,
                                 utf8 ? all.size() : expected.size());
        close(fd);
        // To the right picture's last byte, or the end of the connection
        // where it came first or nothing was expected.
        const double ms =
            std::chrono::duration<double, std::milli>(r.pictured - begin)
                .count();
        std::lock_guard<std::mutex> lock(m);
        if (r.bytes != all) {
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
  const double n = static_cast<double>(latencies.size());
  double mean = 0;
  for (double l : latencies) {
    mean += l / n;
  }
  double squares = 0;
  for (double l : latencies) {
    squares += (l - mean) * (l - mean);
  }
  const double sd = n > 1 ? std::sqrt(squares / (n - 1)) : 0;
  std::printf("connections=%d wrong=%d per_second=%.0f median_ms=%.2f "
              "p99_ms=%.2f mean_ms=%.3f sd_ms=%.3f\n",
              count, wrong.load(), count / seconds, at(0.5), at(0.99), mean,
              sd);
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
                std::atoi(argv[5]), argv[6], contents(argv[7]).size());
  }
  if ((a.size() == 7 || a.size() == 9) && a[0] == "--load") {
    const std::string answer = a.size() == 9 ? a[7] : "none";
    if (answer == "none" || answer == "utf-8" || answer == "cp437") {
      return load(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                  argv[5], std::atoi(argv[6]), contents(argv[7]), answer,
                  a.size() == 9 ? contents(argv[9]) : "");
    }
  }
  if (a.size() == 3 || a.size() == 4) {
    return one(argv[1], std::atoi(argv[2]), a[2],
               a.size() == 4 ? argv[4] : nullptr);
  }
  std::fputs("usage: caller HOST PORT KIND [SOURCE]\n"
             "       caller --wait HOST PORT\n"
             "       caller --free-port\n"
             "       caller --hold COUNT SECONDS HOST PORT SOURCE EXPECTED\n"
             "       caller --load COUNT PARALLEL SOURCES HOST PORT EXPECTED\n"
             "              [none|utf-8|cp437 AFTER]\n",
             stderr);
  return 2;
}
