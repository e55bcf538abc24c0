// holding PORT: the least that a server costs which holds each caller as
// bbsad-telnet does, to show what holding costs beside what is
// bbsad-telnet's own. On 127.0.0.1:PORT, with no C library, in one epoll:
// it takes each caller (accept4), writes it what bbsad-telnet writes first
// (the screen, the offer and the question), waits for what it sends
// (epoll_ctl), reads it and throws it away, and closes the line at the
// hang-up. Nothing else: no hold time, no linger, no log, no limit of one
// address. It ends at SIGTERM, as a process does by default; status 1
// when it cannot listen.
//
// When it closes a line weighs on what it is counted: on loopback, the
// kernel tears down the caller's end of a line on the core of whichever
// end acts first, so that a server which closes at once pays for work
// that the kernel's delayed acknowledgement would otherwise have done on
// the caller's core. So it closes when bbsad-telnet would:
//  - it takes at most telnet_limits::events_a_wait callers a wake, then
//    waits again, and handles a wake's hang-ups before its callers; taking
//    callers until none is left, under a load whose callers call again as
//    soon as they hang up, it would close each line tens of milliseconds
//    after its hang-up;
//  - it holds at most telnet_limits::callers lines, bbsad-telnet's table:
//    full, it collects the hang-ups that have come since the wait, and
//    still full, writes the caller the screen and lets it go.

#include "linux/sys.h"
#include "serving/source.h"
#include "telnet/charset.h"
#include "telnet/limits.h"

namespace {

constexpr auto greeting = telnet::cp437_greeting;
constexpr int events_a_wait = telnet_limits::events_a_wait;
constexpr unsigned table = telnet_limits::callers;

// PORT, 1 to 65535, or 0.
unsigned short port_of(const char *p) {
  unsigned v = 0;
  for (; *p >= '0' && *p <= '9' && v <= 65535; ++p) {
    v = v * 10 + static_cast<unsigned>(*p - '0');
  }
  return *p == '\0' && v <= 65535 ? static_cast<unsigned short>(v) : 0;
}

[[noreturn]] void fail(const char *what, unsigned long n) {
  sys::write(2, what, n);
  sys::exit(1);
}

} // namespace

extern "C" [[noreturn]] void holding(long *stack) {
  char **argv = reinterpret_cast<char **>(stack + 1);
  constexpr char usage[] = "usage: holding PORT\n";
  const unsigned short port = stack[0] == 2 ? port_of(argv[1]) : 0;
  if (port == 0) {
    fail(usage, sizeof usage - 1);
  }
  sys::sockaddr_any a{};
  a.in.family = sys::af_inet;
  a.in.port = serving::network_order(port);
  a.in.addr[0] = 127;
  a.in.addr[3] = 1;
  const long listener =
      sys::socket(sys::af_inet,
                  sys::sock_stream | sys::sock_cloexec | sys::sock_nonblock, 0);
  const int l = static_cast<int>(listener);
  const long ep = sys::epoll_create1(sys::epoll_cloexec);
  sys::epoll_event e{};
  e.events = sys::pollin;
  e.data = ~0ull;
  if (listener < 0 ||
      sys::setsockopt(l, sys::sol_socket, sys::so_reuseaddr, 1) != 0 ||
      sys::bind(l, &a, sizeof a.in) != 0 || sys::listen(l, 4096) != 0 ||
      ep < 0 ||
      sys::epoll_ctl(static_cast<int>(ep), sys::epoll_ctl_add, l, &e) != 0) {
    constexpr char cannot[] = "holding: cannot listen on that port\n";
    fail(cannot, sizeof cannot - 1);
  }
  unsigned open = 0; // the lines held, at most a table's
  // Reads what the wait reported of each line, and closes those that
  // have hung up; the listener's readiness is said, not handled.
  const auto lines = [&](const sys::epoll_event *events, long n) {
    bool callers = false;
    for (long i = 0; i < n; ++i) {
      if (events[i].data == ~0ull) {
        callers = true;
        continue;
      }
      const int c = static_cast<int>(events[i].data);
      char buffer[1024];
      const long r = sys::read(c, buffer, sizeof buffer);
      if (r == 0 || (r < 0 && r != -sys::eagain && r != -sys::eintr)) {
        sys::close(c);
        --open;
      }
    }
    return callers;
  };
  for (;;) {
    sys::epoll_event events[events_a_wait];
    const long n =
        sys::epoll_pwait(static_cast<int>(ep), events, events_a_wait, -1);
    // The hang-ups first, then the callers, as bbsad-telnet does.
    if (!lines(events, n)) {
      continue;
    }
    bool may_collect = true; // until a collection has freed nothing
    for (int k = 0; k < events_a_wait; ++k) {
      const long fd = sys::accept4(l, nullptr, nullptr,
                                   sys::sock_nonblock | sys::sock_cloexec);
      if (fd < 0) {
        break;
      }
      const int c = static_cast<int>(fd);
      // The table full, the hang-ups that have come since the wait are
      // collected; still full, the caller is written the screen and let
      // go, as bbsad-telnet does.
      if (open == table && may_collect) {
        sys::epoll_event since[events_a_wait];
        lines(since,
              sys::epoll_pwait(static_cast<int>(ep), since, events_a_wait, 0));
        may_collect = open < table;
      }
      if (open == table) {
        sys::write(c, composed_banner.c, composed_banner.size);
        sys::close(c);
        continue;
      }
      sys::write(c, greeting.c, greeting.size);
      sys::epoll_event w{};
      w.events = sys::pollin | sys::pollrdhup;
      w.data = static_cast<unsigned long long>(fd);
      if (sys::epoll_ctl(static_cast<int>(ep), sys::epoll_ctl_add, c, &w) !=
          0) {
        sys::close(c);
        continue;
      }
      ++open;
    }
  }
}

SYS_ENTRY(holding);
