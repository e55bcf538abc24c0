// bbsad-telnet, for Linux with no C runtime: the screen for callers who
// come in on a line (telnet/line.h says what each one sees).
//
//   bbsad-telnet [--hold SECONDS] [--charset cp437|utf-8|auto]
//       one caller, on standard input and output, as inetd starts it;
//       when standard output is no socket, the screen and the end, as
//       bbsad
//   bbsad-telnet [--hold SECONDS] [--charset cp437|utf-8|auto] [--quiet]
//                --listen [ADDRESS:]PORT ...
//       a server for every caller, on each address given and on the
//       sockets that systemd hands in (LISTEN_FDS), with its callers' log
//       on standard error unless --quiet
//
// --charset: the screen in code page 437 or in UTF-8 for every caller;
// auto, the default, asks each caller's terminal (telnet/charset.h).
//
// Status 0; 1 when the screen could not be written to what is no socket,
// or the server cannot start (telnet/server.h), more than most_listeners
// sockets in all among them; 2 for a wrong command line, more than
// most_listeners --listen among them.

#include "common/write_all.h"
#include "common/write_error.h"
#include "linux/sys.h"
#include "linux/vdso.h"
#include "telnet/address.h"
#include "telnet/failure.h"
#include "telnet/limits.h"
#include "telnet/line.h"
#include "telnet/server.h"
#include "telnet/source.h"

namespace {

template <unsigned long n> void say(const char (&text)[n]) {
  sys::write(2, text, n - 1);
}
template <unsigned n> void say(const chars<n> &text) {
  sys::write(2, text.c, n);
}

constexpr auto write_error_line = write_error + lit("\n");

[[noreturn]] void usage() {
  say("usage: bbsad-telnet [--hold SECONDS] [--charset cp437|utf-8|auto] "
      "[--quiet] [--listen [ADDRESS:]PORT]...\n");
  sys::exit(2);
}

bool same(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// The value of NAME in the environment, or nullptr.
const char *variable(char **environment, const char *name) {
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
long long decimal(const char *text, long long most) {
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
bool journal_is_standard_error(const char *stream) {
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
  sys::statx_result r{};
  if (part != &inode || sys::fstatx(2, &r) != 0) {
    return false;
  }
  const unsigned long long major = r.dev_major, minor = r.dev_minor;
  const unsigned long long ours = (major & 0xFFFu) << 8 |
                                  (major & 0xFFFFF000u) << 32 |
                                  (minor & 0xFFu) | (minor & 0xFFFFFF00u) << 12;
  return ours == device && r.inode == inode;
}

// A socket that listens on A, or minus the error.
long listening_socket(const listen_address &a) {
  sys::sockaddr_any s{};
  unsigned length = sizeof s.in;
  long fd = -1;
  if (a.family != listen_address::ipv4) {
    s.in6.family = sys::af_inet6;
    s.in6.port = telnet::network_order(a.port);
    for (int i = 0; i < 16; ++i) {
      s.in6.addr[i] = a.addr[i];
    }
    length = sizeof s.in6;
    fd = sys::socket(sys::af_inet6, sys::sock_stream | sys::sock_cloexec, 0);
    // Every address means IPv4's too.
    if (fd >= 0 && sys::setsockopt(static_cast<int>(fd), sys::ipproto_ipv6,
                                   sys::ipv6_v6only,
                                   a.family == listen_address::ipv6) != 0) {
      sys::close(static_cast<int>(fd));
      fd = -1;
    }
  }
  if (fd < 0 && a.family != listen_address::ipv6) {
    // IPv4 alone: asked for, or all that this system has.
    s = sys::sockaddr_any{};
    s.in.family = sys::af_inet;
    s.in.port = telnet::network_order(a.port);
    for (int i = 0; i < 4; ++i) {
      s.in.addr[i] = a.addr[i];
    }
    length = sizeof s.in;
    fd = sys::socket(sys::af_inet, sys::sock_stream | sys::sock_cloexec, 0);
  }
  if (fd < 0) {
    return fd;
  }
  const int f = static_cast<int>(fd);
  // A queue as long as the kernel allows (net.core.somaxconn, 4096 since
  // Linux 5.4): a burst of callers waits there for the server to take
  // them, rather than being refused.
  long r = sys::setsockopt(f, sys::sol_socket, sys::so_reuseaddr, 1);
  if (r == 0) {
    r = sys::bind(f, &s, length);
  }
  if (r == 0) {
    r = sys::listen(f, 4096);
  }
  if (r != 0) {
    sys::close(f);
    return r;
  }
  return f;
}

// One caller on standard input and output.
[[noreturn]] void serve_one(const telnet::timing &t, telnet::charset how) {
  telnet::line l;
  l.begin(0, 1, telnet::now(), t, how);
  const long first = l.send();
  if (first == -sys::enotsock || first == -sys::ebadf) {
    // A terminal, a file or a pipe, or none at all: the screen, as bbsad
    // writes it, and its failure.
    const auto out = [](const char *p, unsigned long n) {
      return sys::write(1, p, n);
    };
    if (write_all(out, l.data + l.banner_at, l.banner_size()) != 0) {
      say(write_error_line);
      sys::exit(1);
    }
    sys::exit(0);
  }
  if (first < 0) {
    sys::exit(0); // a caller who hung up at once is no failure either
  }
  telnet::ms at = telnet::now();
  unsigned reported = 0;
  for (;;) {
    l.step(reported, at, t);
    if (!l.live) {
      sys::exit(0); // a caller who hung up is no failure
    }
    const unsigned events = l.events();
    sys::pollfd p[2] = {{l.in, static_cast<short>(events & ~sys::pollout), 0},
                        {l.out, static_cast<short>(events & sys::pollout), 0}};
    const auto ms = static_cast<unsigned>(telnet::until(at, l.next(t)));
    const unsigned seconds = telnet::whole_seconds(ms);
    sys::timespec left = {static_cast<long>(seconds),
                          static_cast<long>(ms - seconds * 1000u) * 1000000L};
    reported = 0;
    const long ready = sys::ppoll(p, 2, &left);
    if (ready > 0) {
      reported = static_cast<unsigned short>(p[0].revents) |
                 static_cast<unsigned short>(p[1].revents);
    } else if (ready < 0 && ready != -sys::eintr) {
      // A wait that fails would fail again at once: no spin, but status 1,
      // and nothing said, since inetd makes standard error the caller's.
      sys::exit(1);
    }
    at = telnet::now();
  }
}

constinit telnet::server many;

constexpr char too_many[] = "too many sockets to listen on; the most is ";

} // namespace

extern "C" [[noreturn]] void bbsad_telnet(long *stack) {
  // The clock is read at every wake: from the vDSO, it takes no system
  // call.
  sys::find_vdso_clock(stack);
  const long argc = stack[0];
  char **argv = reinterpret_cast<char **>(stack + 1);
  char **environment = argv + argc + 1;

  telnet::serving s;
  unsigned hold = telnet_limits::hold_seconds;
  bool listening = false;
  constexpr unsigned most = telnet::server::most_listeners;
  for (long i = 1; i < argc; ++i) {
    if (same(argv[i], "--hold") && i + 1 < argc) {
      const long long seconds =
          decimal(argv[++i], telnet_limits::most_hold_seconds);
      if (seconds < 0) {
        usage();
      }
      hold = static_cast<unsigned>(seconds);
    } else if (same(argv[i], "--listen") && i + 1 < argc) {
      listen_address a;
      if (!parse_listen_address(argv[++i], a)) {
        usage();
      }
      if (many.listeners() == most) {
        telnet::fail(too_many, 0, most, 2);
      }
      const long fd = listening_socket(a);
      if (fd < 0) {
        telnet::fail("cannot listen on that address", fd);
      }
      many.listen_on(static_cast<int>(fd));
      listening = true;
    } else if (same(argv[i], "--charset") && i + 1 < argc) {
      const char *name = argv[++i];
      unsigned c = 0;
      while (c < telnet::charsets && !same(name, telnet::charset_names[c])) {
        ++c;
      }
      if (c == telnet::charsets) {
        usage();
      }
      s.how = static_cast<telnet::charset>(c);
    } else if (same(argv[i], "--quiet")) {
      s.quiet = true;
    } else {
      usage();
    }
  }

  // The sockets that systemd hands in: 3, 4, ... for this process. Both
  // numbers are taken up to 1 << 30, past any count of files and any
  // process number (Linux's most is 1 << 22), so that none is misread.
  const long long fds = decimal(variable(environment, "LISTEN_FDS"), 1 << 30);
  if (fds > 0 &&
      decimal(variable(environment, "LISTEN_PID"), 1 << 30) == sys::getpid()) {
    if (static_cast<unsigned long long>(fds) > most - many.listeners()) {
      telnet::fail(too_many, 0, most);
    }
    for (long fd = 3; fd < 3 + fds; ++fd) {
      many.listen_on(static_cast<int>(fd));
    }
    listening = true;
  }

  s.t = {hold * 1000u, telnet_limits::linger_seconds * 1000u};
  if (listening) {
    // The journal has its own time for each line; anything else is given
    // it in the line.
    s.stamped = !s.quiet && !journal_is_standard_error(
                                variable(environment, "JOURNAL_STREAM"));
    many.run(s);
  }
  serve_one(s.t, s.how);
}

SYS_ENTRY(bbsad_telnet);
