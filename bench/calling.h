#pragma once

// What the tools that call a server on loopback share: HOST and SOURCE are
// IPv4 or IPv6 addresses. A tool's every failure to call is a message
// named for the tool and status 2.

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "telnet_client.h"

namespace calling {

using Clock = std::chrono::steady_clock;

// The longest that a read is waited for.
constexpr int wait_ms = 60000;

[[noreturn]] inline void fail(const std::string &what) {
  std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name,
               what.c_str(), std::strerror(errno));
  std::exit(2);
}

// TEXT's address and PORT, IPv6 when it has a colon; its length, or 0
// when TEXT is no address.
inline socklen_t address_of(const char *text, int port, sockaddr_storage &a) {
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

// HOST's address and PORT, or the end of the tool.
inline socklen_t address_or_fail(const char *host, int port,
                                 sockaddr_storage &a) {
  const socklen_t length = address_of(host, port, a);
  if (length == 0) {
    errno = EINVAL;
    fail(std::string("no address ") + host);
  }
  return length;
}

inline int connect_to(const char *host, int port, const char *source,
                      int receive_buffer = 0) {
  sockaddr_storage a{};
  const socklen_t length = address_or_fail(host, port, a);
  const int fd = socket(a.ss_family, SOCK_STREAM, 0);
  if (fd < 0) {
    fail("socket");
  }
  // Set before the connection, so that the window that it offers is as
  // small as the buffer.
  if (receive_buffer > 0 &&
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer,
                 sizeof receive_buffer) != 0) {
    fail("SO_RCVBUF");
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

// Room for COUNT connections besides the files that the tool has open
// (its own, and any that it was started with): the soft limit of open
// files raised as far as needed, never past the hard one (a login's soft
// limit is often 1,024); where the hard limit is too low, the tool says at
// once what it needs and ends.
inline void files_for(unsigned long count) {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) {
    fail("the limit of open files");
  }
  // Counted up to the limit, or until COUNT fits whatever the rest.
  rlim_t open = 0;
  for (rlim_t fd = 0; fd < r.rlim_cur && fd < count + open; ++fd) {
    open += fcntl(static_cast<int>(fd), F_GETFD) != -1 ? 1 : 0;
  }
  const rlim_t want = count + open;
  if (r.rlim_cur >= want) {
    return;
  }
  if (r.rlim_max < want) {
    std::fprintf(stderr,
                 "%s: %lu connections and its %lu open files need a limit "
                 "of %lu open files; the hard limit is %lu (ulimit -Hn)\n",
                 program_invocation_short_name, count,
                 static_cast<unsigned long>(open),
                 static_cast<unsigned long>(want),
                 static_cast<unsigned long>(r.rlim_max));
    std::exit(2);
  }
  r.rlim_cur = want;
  if (setrlimit(RLIMIT_NOFILE, &r) != 0) {
    fail("the limit of open files");
  }
}

inline long ms_since(Clock::time_point t) {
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
inline const std::string question_asked = "\x1b[6n";

// What a terminal does once it has been shown the question, given what it
// was shown up to it.
using answering = std::function<void(const std::string &shown)>;

// Reads until the end of the data, a reset, a minute of silence, or, with
// ENOUGH, once that many bytes were shown; calls ANSWER, where given, once
// the question has been shown. The time that PICTURE bytes had been shown,
// or the end where that came first, is the picture's.
inline Shown read_all(int fd, size_t enough = 0, const answering &answer = {},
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

inline void send_all(int fd, const std::string &bytes) {
  if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(bytes.size())) {
    fail("send");
  }
}

// The answer of a terminal that was shown SHOWN before the question:
// ESC [ row ; column R, where the cursor stands. Each line feed goes a row
// down, to the 25th at most (the window that the caller's negotiation
// gives); from the last CR, each byte is a column, or in UTF-8 each
// sequence.
inline std::string answer_of(const std::string &shown, bool utf8) {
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

// The bytes of the file PATH.
inline std::string contents(const char *path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    fail(std::string("read ") + path);
  }
  return {std::istreambuf_iterator<char>(f), {}};
}

} // namespace calling
