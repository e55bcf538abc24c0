#pragma once

// The options that every server on the serving core takes, and where its
// listening sockets come from: --hold SECONDS, --quiet, --listen
// [ADDRESS:]PORT (serving/address.h), at most most_listeners of them, and
// the sockets that systemd hands in (LISTEN_FDS, for the process that
// LISTEN_PID names); whether standard error is the journal's
// (JOURNAL_STREAM), whose lines have their time of their own. A server
// passes each argument to take_option() first, and what it does not take
// to its own options.

#include "serving/address.h"
#include "serving/charset.h"
#include "serving/failure.h"
#include "serving/limits.h"
#include "serving/server.h"
#include "serving/source.h"

namespace serving {

inline bool same(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// --charset NAME: the character set that NAME names, into HOW; false
// where it names none of them.
inline bool charset_named(const char *name, charset &how) {
  for (unsigned n = 0; n < charsets; ++n) {
    if (same(name, charset_names[n])) {
      how = static_cast<charset>(n);
      return true;
    }
  }
  return false;
}

// The value of NAME in the environment, or nullptr.
inline const char *variable(char **environment, const char *name) {
  for (; *environment != nullptr; ++environment) {
    const char *p = *environment, *n = name;
    while (*n != '\0' && *p == *n) {
      ++p;
      ++n;
    }
    if (*n == '\0' && *p == '=') {
      return p + 1;
    }
  }
  return nullptr;
}

// TEXT, decimal digits alone, as a number of at most MOST; -1 when it is
// none, or more.
inline long long decimal(const char *text, long long most) {
  if (text == nullptr || *text == '\0') {
    return -1;
  }
  long long v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    v = v * 10 + (*text - '0');
    if (v > most) {
      return -1;
    }
  }
  return *text == '\0' ? v : -1;
}

// Whether standard error is the journal's stream, which systemd names in
// JOURNAL_STREAM: its device and inode, "DEVICE:INODE" in decimal, the
// device as the C library's stat has it.
template <class Calls>
[[gnu::always_inline]] inline bool
journal_is_standard_error(const char *stream) {
  if (stream == nullptr) {
    return false;
  }
  unsigned long long device = 0, inode = 0, *part = &device;
  for (const char *p = stream; *p != '\0'; ++p) {
    if (*p == ':' && part == &device && p != stream) {
      part = &inode;
    } else if (*p >= '0' && *p <= '9') {
      *part = *part * 10 + static_cast<unsigned>(*p - '0');
    } else {
      return false;
    }
  }
  unsigned long long ours = 0, our_inode = 0;
  return part == &inode && Calls::file_id(2, ours, our_inode) == 0 &&
         ours == device && our_inode == inode;
}

// A socket that listens on A, or minus the error.
template <class Calls>
[[gnu::always_inline]] inline long listening_socket(const listen_address &a) {
  socket_address s{};
  unsigned length = 16; // sockaddr_in's
  long fd = -1;
  if (a.family != listen_address::ipv4) {
    s.family = socket_address::inet6;
    s.port[0] = static_cast<unsigned char>(a.port >> 8);
    s.port[1] = static_cast<unsigned char>(a.port);
    for (int i = 0; i < 16; ++i) {
      s.rest[4 + i] = a.addr[i];
    }
    length = sizeof s;
    fd = Calls::tcp_socket(socket_address::inet6);
    // Every address means IPv4's too.
    if (fd >= 0 && Calls::v6_only(static_cast<int>(fd),
                                  a.family == listen_address::ipv6) != 0) {
      Calls::close(static_cast<int>(fd));
      fd = -1;
    }
  }
  if (fd < 0 && a.family != listen_address::ipv6) {
    // IPv4 alone: asked for, or all that this system has.
    s = socket_address{};
    s.family = socket_address::inet;
    s.port[0] = static_cast<unsigned char>(a.port >> 8);
    s.port[1] = static_cast<unsigned char>(a.port);
    for (int i = 0; i < 4; ++i) {
      s.rest[i] = a.addr[i];
    }
    length = 16;
    fd = Calls::tcp_socket(socket_address::inet);
  }
  if (fd < 0) {
    return fd;
  }
  const int f = static_cast<int>(fd);
  // A queue as long as the kernel allows (net.core.somaxconn, 4096 since
  // Linux 5.4): a burst of callers waits there for the server to take
  // them, rather than being refused.
  long r = Calls::reuse_address(f);
  if (r == 0) {
    r = Calls::bind(f, &s, length);
  }
  if (r == 0) {
    r = Calls::listen(f, 4096);
  }
  if (r != 0) {
    Calls::close(f);
    return r;
  }
  return f;
}

constexpr char too_many_listeners[] =
    "too many sockets to listen on; the most is ";

// The core's options, as the command line gives them, and whether the
// program is to serve on listening sockets.
struct command_line {
  unsigned hold = serving_limits::hold_seconds; // --hold
  bool quiet = false;                           // --quiet
  bool listening = false; // a --listen, or sockets from systemd
};

// Takes ARGV[I] and its value, and moves I past the value, if it is one
// of the core's options; false when it is none. A value that is wrong
// is USAGE(); a --listen past the most, a message and status 2; one that
// cannot listen, a message and status 1.
template <class Calls, class Server, class Usage>
[[gnu::always_inline]] inline bool take_option(Server &server, command_line &c,
                                               long argc, char **argv, long &i,
                                               Usage usage) {
  constexpr const char *program = Server::protocol_type::program;
  if (same(argv[i], "--hold") && i + 1 < argc) {
    const long long seconds =
        decimal(argv[++i], serving_limits::most_hold_seconds);
    if (seconds < 0) {
      usage();
    }
    c.hold = static_cast<unsigned>(seconds);
    return true;
  }
  if (same(argv[i], "--listen") && i + 1 < argc) {
    listen_address a;
    if (!parse_listen_address(argv[++i], a)) {
      usage();
    }
    if (server.listeners() == Server::most_listeners) {
      fail<Calls>(program, too_many_listeners, 0, Server::most_listeners, 2);
    }
    const long fd = listening_socket<Calls>(a);
    if (fd < 0) {
      fail<Calls>(program, "cannot listen on that address", fd);
    }
    server.listen_on(static_cast<int>(fd));
    c.listening = true;
    return true;
  }
  if (same(argv[i], "--quiet")) {
    c.quiet = true;
    return true;
  }
  return false;
}

// The sockets that systemd hands in: 3, 4, ... for this process. Both
// numbers are taken up to 1 << 30, past any count of files and any
// process number (Linux's most is 1 << 22), so that none is misread.
// More than the server has room for is a message and status 1.
template <class Calls, class Server>
[[gnu::always_inline]] inline void
take_systemd_sockets(Server &server, command_line &c, char **environment) {
  const long long fds = decimal(variable(environment, "LISTEN_FDS"), 1 << 30);
  if (fds > 0 && decimal(variable(environment, "LISTEN_PID"), 1 << 30) ==
                     Calls::getpid()) {
    if (static_cast<unsigned long long>(fds) >
        Server::most_listeners - server.listeners()) {
      fail<Calls>(Server::protocol_type::program, too_many_listeners, 0,
                  Server::most_listeners);
    }
    for (long fd = 3; fd < 3 + fds; ++fd) {
      server.listen_on(static_cast<int>(fd));
    }
    c.listening = true;
  }
}

// The hold, the linger and the grace time that C gives.
constexpr timing timing_of(const command_line &c) {
  return {c.hold * 1000u, serving_limits::linger_seconds * 1000u,
          serving_limits::grace_seconds * 1000u};
}

// What the server is to run with: its times, and a log that is quiet, or
// stamped where standard error is not the journal.
template <class Calls>
[[gnu::always_inline]] inline serving_options options_of(const command_line &c,
                                                         char **environment) {
  serving_options s;
  s.t = timing_of(c);
  s.quiet = c.quiet;
  // The journal has its own time for each line; anything else is given it
  // in the line.
  s.stamped = !c.quiet && !journal_is_standard_error<Calls>(
                              variable(environment, "JOURNAL_STREAM"));
  return s;
}

} // namespace serving
