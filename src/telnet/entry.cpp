// bbsad-telnet, for Linux with no C runtime: the screen for a caller who
// comes in on a line. inetd, or systemd for each connection of its socket,
// starts it with the connection as standard input and output. It writes
// the screen in code page 437 as bbsad does, then closes the connection
// gracefully: a socket closed with input unread is answered with a reset,
// and on a reset some systems make the caller drop what it had not yet
// shown. So it shuts the connection down for writing, which sends the end
// of the data right after the screen, then reads and throws away what the
// caller sends (a telnet client's option negotiation, first of all) until
// the caller closes, a read fails, or the time is up. When standard output
// is not a socket (a terminal, a file), it ends right after the screen.

#include "banner.h"
#include "linux/sys.h"
#include "write_all.h"

// A telnet client takes the byte 0xFF for the start of a command.
static_assert(count(composed_banner, '\xFF') == 0,
              "the screen holds a byte that telnet takes for a command");

namespace {

// The longest that a caller is waited for, after the screen.
constexpr long linger_seconds = 5;

constexpr char message[] = "bbsad: write error\n";

} // namespace

extern "C" [[noreturn]] void _start() {
  const auto out = [](const char *p, unsigned long n) {
    return sys::write(1, p, n);
  };
  if (write_all(out, banner.c, banner_length) != 0) {
    sys::write(2, message, sizeof message - 1);
    sys::exit(1);
  }
  if (sys::shutdown(1, sys::shut_wr) != 0) {
    sys::exit(0); // not a socket, or one that the caller has closed
  }
  sys::timespec left = {linger_seconds, 0};
  sys::pollfd in = {0, sys::pollin, 0};
  char discard[512];
  while (sys::ppoll(&in, 1, &left) > 0 &&
         sys::read(0, discard, sizeof discard) > 0) {
  }
  sys::exit(0);
}
