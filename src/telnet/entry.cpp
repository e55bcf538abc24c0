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
// or the server cannot start (serving/server.h), more than most_listeners
// sockets in all among them; 2 for a wrong command line, more than
// most_listeners --listen among them.

#include "common/write_all.h"
#include "common/write_error.h"
#include "linux/sys.h"
#include "serving/nolibc_calls.h"
#include "serving/options.h"
#include "serving/server.h"
#include "telnet/charset.h"
#include "telnet/line.h"
#include "telnet/protocol.h"

namespace {

using calls = serving::nolibc_calls;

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

// One caller on standard input and output.
[[noreturn]] void serve_one(const telnet::timing &t, telnet::charset how) {
  telnet::line l;
  l.begin(0, 1, calls::now(), t, how);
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
  telnet::ms at = calls::now();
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
    const unsigned seconds = serving::whole_seconds(ms);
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
    at = calls::now();
  }
}

constinit serving::server<telnet::protocol, calls> many;

} // namespace

extern "C" [[noreturn]] void bbsad_telnet(long *stack) {
  // The clock is read at every wake: from the vDSO, without a system call.
  sys::find_vdso_clock(stack);
  const long argc = stack[0];
  char **argv = reinterpret_cast<char **>(stack + 1);
  char **environment = argv + argc + 1;

  serving::command_line c;
  for (long i = 1; i < argc; ++i) {
    if (serving::take_option<calls>(many, c, argc, argv, i, usage)) {
      continue;
    }
    if (serving::same(argv[i], "--charset") && i + 1 < argc) {
      if (!serving::charset_named(argv[++i], many.protocol.how)) {
        usage();
      }
    } else {
      usage();
    }
  }
  serving::take_systemd_sockets<calls>(many, c, environment);
  if (c.listening) {
    many.run(serving::options_of<calls>(c, environment));
  }
  serve_one(serving::timing_of(c), many.protocol.how);
}

SYS_ENTRY(bbsad_telnet);
