// dial: the second load, written apart from load so that a figure of the
// server that either one shows can be checked by the other: one thread,
// every caller's socket non-blocking in one epoll, where load gives each
// caller a thread of its own that blocks.
//
//   dial COUNT PARALLEL SOURCES HOST PORT EXPECTED [ANSWER AFTER]
//       as load takes them and prints its figures: COUNT callers, at most
//       PARALLEL at once, from 127.0.0.2 to 127.0.0.(SOURCES + 1), each
//       shown EXPECTED then AFTER, answering as ANSWER says (none, utf-8
//       or cp437); each hangs up once shown them all, or at the end of
//       the data. Each is timed from its connect to the end of what it
//       was to be shown (the redraw's for a UTF-8 answer).
//
// Status 1 if any caller was shown anything else; 2 for a wrong command
// line or a connection that could not be made.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/epoll.h>
#include <unistd.h>
#include <vector>

#include "calling.h"

namespace {

using namespace calling;

struct Dialed {
  int fd = -1;
  int number = 0;
  Clock::time_point begin;
  Shown shown;
  bool answered = false;
};

int dial(int count, int parallel, int sources, const char *host, int port,
         const std::string &expected, const std::string &answer,
         const std::string &after) {
  const std::string all = expected + after;
  const bool utf8 = answer == "utf-8";
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) {
    fail("epoll_create1");
  }
  std::vector<Dialed> lines(static_cast<size_t>(parallel));
  std::vector<double> latencies;
  latencies.reserve(static_cast<size_t>(count));
  int next = 0, open = 0, wrong = 0;
  const auto call = [&](Dialed &d) {
    sockaddr_storage a{}, from{};
    const socklen_t length = address_or_fail(host, port, a);
    const std::string source = "127.0.0." + std::to_string(2 + next % sources);
    const socklen_t from_length = address_of(source.c_str(), 0, from);
    d = {};
    d.number = next++;
    d.begin = Clock::now();
    d.fd = socket(a.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (d.fd < 0 ||
        bind(d.fd, reinterpret_cast<sockaddr *>(&from), from_length) != 0) {
      fail("socket from " + source);
    }
    if (connect(d.fd, reinterpret_cast<sockaddr *>(&a), length) != 0 &&
        errno != EINPROGRESS) {
      fail(std::string("connect to ") + host);
    }
    epoll_event e{};
    e.events = EPOLLIN | EPOLLRDHUP;
    e.data.ptr = &d;
    if (epoll_ctl(ep, EPOLL_CTL_ADD, d.fd, &e) != 0) {
      fail("epoll_ctl");
    }
    ++open;
  };
  const auto hang_up = [&](Dialed &d) {
    close(d.fd);
    d.fd = -1;
    --open;
    latencies.push_back(
        std::chrono::duration<double, std::milli>(d.shown.last - d.begin)
            .count());
    if (d.shown.bytes != all) {
      ++wrong;
      std::fprintf(stderr, "caller %d: %zu bytes\n", d.number,
                   d.shown.bytes.size());
    }
  };
  const auto start = Clock::now();
  for (auto &d : lines) {
    if (next < count) {
      call(d);
    }
  }
  std::vector<epoll_event> events(static_cast<size_t>(parallel));
  char buffer[4096];
  while (open > 0) {
    const int n = epoll_wait(ep, events.data(), parallel, wait_ms);
    if (n <= 0) {
      errno = ETIMEDOUT;
      fail("a minute of silence");
    }
    for (int i = 0; i < n; ++i) {
      Dialed &d =
          *static_cast<Dialed *>(events[static_cast<size_t>(i)].data.ptr);
      const ssize_t r = read(d.fd, buffer, sizeof buffer);
      if (r < 0 && errno == EAGAIN) {
        continue;
      }
      if (r > 0) {
        d.shown.take(buffer, static_cast<size_t>(r));
        d.shown.last = Clock::now();
        if (answer != "none" && !d.answered &&
            d.shown.bytes.find(question_asked) != std::string::npos) {
          d.answered = true;
          send_all(d.fd, answer_of(d.shown.bytes.substr(
                                       0, d.shown.bytes.find(question_asked)),
                                   utf8));
        }
        if (d.shown.bytes.size() < all.size()) {
          continue;
        }
      } else if (r == 0 || all.empty()) {
        d.shown.last = Clock::now();
      }
      hang_up(d);
      if (next < count) {
        call(d);
      }
    }
  }
  const double seconds =
      std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    return latencies[static_cast<size_t>(
        q * static_cast<double>(latencies.size() - 1))];
  };
  const double size = static_cast<double>(latencies.size());
  double mean = 0, squares = 0;
  for (double l : latencies) {
    mean += l / size;
  }
  for (double l : latencies) {
    squares += (l - mean) * (l - mean);
  }
  std::printf("connections=%d wrong=%d per_second=%.0f median_ms=%.2f "
              "p99_ms=%.2f mean_ms=%.3f sd_ms=%.3f\n",
              count, wrong, count / seconds, at(0.5), at(0.99), mean,
              size > 1 ? std::sqrt(squares / (size - 1)) : 0.0);
  return wrong == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  const std::string answer = argc == 9 ? argv[7] : "none";
  const int count = argc >= 7 ? std::atoi(argv[1]) : 0;
  const int parallel = argc >= 7 ? std::atoi(argv[2]) : 0;
  if ((argc == 7 || argc == 9) && count > 0 && parallel > 0 &&
      std::atoi(argv[3]) > 0 &&
      (answer == "none" || answer == "utf-8" || answer == "cp437")) {
    return dial(count, parallel, std::atoi(argv[3]), argv[4],
                std::atoi(argv[5]), contents(argv[6]), answer,
                argc == 9 ? contents(argv[8]) : "");
  }
  std::fputs("usage: dial COUNT PARALLEL SOURCES HOST PORT EXPECTED "
             "[none|utf-8|cp437 AFTER]\n",
             stderr);
  return 2;
}
