#pragma once

// One caller's line: what bbsad-telnet does for every caller, whether it
// serves one on its standard input and output or many from a table.
//
// It sends the greeting: the screen, then offers to echo and to suppress
// go-ahead, so that a client in character mode sends a key as it is
// pressed, then, unless told which charset to send, asks the terminal
// whether it draws UTF-8 (telnet/charset.h). If it answers so during the
// hold, the line sends the redraw: the screen again, in UTF-8. The answer
// is no key. It holds the line until the caller presses a key, hangs up,
// or the hold time has passed. Then it ends the data gracefully: a socket
// closed with input unread is answered with a reset, and on a reset some
// systems make the caller drop what it had not yet shown. So it shuts the
// connection down for writing, which sends the end of the data after the
// screen, and reads and throws away what the caller sends until the
// caller closes or the linger time is up. It reads at most
// telnet_limits::input_bytes in all: past them it waits for the caller's
// hang-up or the deadline, reading nothing, so a caller who sends without
// end is held back by the connection's own flow control instead of
// costing a core. The deadline is a time on the clock, taken when the
// connection starts (the hold and the linger), and brought forward to a
// linger from the end of the data once that is sent: nothing that the
// caller does moves it later. On a stop, the hold ends at once, and the
// deadline is a linger away at most.
//
// The line makes its system calls through CALLS (system_calls here, a
// recording one in the tests): sendmsg, read and shutdown, as sys has
// them.

#include "linux/sys.h"
#include "serving/clock.h"
#include "serving/log_words.h"
#include "telnet/charset.h"
#include "telnet/limits.h"
#include "telnet/telnet_input.h"

namespace telnet {

using serving::ending;
using serving::ms;
using serving::timing;
using serving::until;

// The system calls that a line makes.
struct system_calls {
  static long sendmsg(int fd, const sys::msghdr *m, int flags) {
    return sys::sendmsg(fd, m, flags);
  }
  static long read(int fd, char *p, unsigned long n) {
    return sys::read(fd, p, n);
  }
  static long shutdown(int fd, int how) { return sys::shutdown(fd, how); }
};

struct line {
  // Every member is 0 until begin(), so that a table of lines takes no
  // room in the program's file.
  int in = 0, out = 0; // the same socket, or inetd's two ends of it
  ms start = 0;
  ms end_by = 0;                // the deadline
  const char *data = nullptr;   // what is sent: the greeting, then the redraw
  unsigned short length = 0;    // of data
  unsigned short sent = 0;      // of data
  unsigned short banner_at = 0; // where the screen's bytes begin in data
  unsigned short taken = 0;     // bytes read
  bool holding = false;         // the screen is held: no key yet
  bool shut = false;            // the end of the data is sent
  bool reading = false;         // what the caller sends is read
  bool live = false;            // taken and not yet ended
  bool asking = false;          // the terminal's answer is awaited
  bool utf8 = false;            // the screen sent is in UTF-8
  bool redraw_due = false;      // answered UTF-8 during the hold, no redraw yet
  ending why = ending::none;
  telnet_input input;
  answer reply;

  void begin(int in_fd, int out_fd, ms at, const timing &t, charset how) {
    *this = line{};
    in = in_fd;
    out = out_fd;
    start = at;
    end_by = at + t.hold + t.linger;
    holding = reading = live = true;
    if (how == charset::utf8) {
      from(redraw_and_offer.c + clear.size, 0,
           redraw_and_offer.size - clear.size);
      utf8 = true;
    } else {
      asking = how == charset::ask;
      from(cp437_greeting.c, 0,
           asking ? cp437_greeting.size : banner_length + offer.size);
    }
  }

  // How much of the screen it was sent, of its banner_size().
  unsigned shown() const {
    const unsigned past = sent > banner_at ? sent - banner_at : 0;
    return past < banner_size() ? past : banner_size();
  }
  unsigned banner_size() const {
    return utf8 ? banner_utf8_length : banner_length;
  }

  // What to wait for; errors and hang-ups are always reported.
  unsigned events() const {
    return (sent < length ? sys::pollout : 0u) | (reading ? sys::pollin : 0u) |
           sys::pollrdhup;
  }

  // The time of the next step that no event brings.
  ms next(const timing &t) const { return holding ? start + t.hold : end_by; }

  // The server stops: the hold ends now, and the line within the linger.
  // A step then sends the end of the data, once the screen is out.
  void stop(ms at, const timing &t) {
    end_hold(ending::stop);
    bring_forward(at + t.linger);
  }

  // Sends what is left of data: what the kernel says, taken in part or
  // not, or minus the error when the caller is gone or this is no socket
  // (-sys::enotsock); 0 when it may be tried again later.
  template <class Calls = system_calls> long send(Calls calls = {}) {
    sys::iovec v = {data + sent, static_cast<unsigned long>(length - sent)};
    sys::msghdr m{};
    m.iov = &v;
    m.iov_count = 1;
    const long n =
        calls.sendmsg(out, &m, sys::msg_nosignal | sys::msg_dontwait);
    if (n == -sys::eagain || n == -sys::eintr) {
      return 0;
    }
    if (n > 0) {
      sent = static_cast<unsigned short>(sent + n);
    }
    return n;
  }

  // One step of a live line, for what the wait reported and the time; the
  // line is no longer live when it has ended.
  template <class Calls = system_calls>
  void step(unsigned reported, ms at, const timing &t, Calls calls = {}) {
    bool alive = true;
    if ((reported & sys::pollerr) != 0) {
      alive = false;
    }
    if (alive && sent < length && (reported & sys::pollout) != 0) {
      alive = send(calls) >= 0;
    }
    if (alive && reading && (reported & (sys::pollin | sys::pollrdhup)) != 0) {
      alive = receive(calls);
    }
    // An answer that came during the hold is redrawn for, though a key
    // that came after it has ended the hold: the caller's terminal keeps
    // the right picture once the line has ended.
    if (alive && redraw_due && sent == length) {
      redraw_due = false;
      from(redraw_and_offer.c, clear.size, clear.size + banner_utf8_length);
      utf8 = true;
      alive = send(calls) >= 0;
    }
    if (alive && !reading &&
        (reported & (sys::pollhup | sys::pollrdhup)) != 0) {
      alive = false; // hung up, with nothing more to read
    }
    if (!alive) {
      end_hold(ending::hang_up);
    }
    if (holding && until(at, start + t.hold) == 0) {
      end_hold(ending::hold_time);
    }
    if (alive && !holding && !shut && sent == length) {
      shut = true;
      bring_forward(at + t.linger);
      alive = calls.shutdown(out, sys::shut_wr) == 0;
    }
    if (alive && until(at, end_by) == 0) {
      alive = false;
      // Let go, the caller still there: a key, a stop or the input limit
      // stays what ended it.
      if (why == ending::none || why == ending::hold_time) {
        why = ending::deadline;
      }
    }
    live = alive;
  }

private:
  // What is sent from now: N bytes at D, the screen's from BANNER_FROM.
  void from(const char *d, unsigned banner_from, unsigned n) {
    data = d;
    banner_at = static_cast<unsigned short>(banner_from);
    length = static_cast<unsigned short>(n);
    sent = 0;
  }

  void end_hold(ending how) {
    if (holding) {
      holding = false;
      why = how;
    }
  }

  void bring_forward(ms deadline) {
    if (until(deadline, end_by) > 0) {
      end_by = deadline;
    }
  }

  // A key, or the next byte of the terminal's answer.
  void data_byte(unsigned char c) {
    if (!asking) {
      end_hold(ending::key);
      return;
    }
    switch (reply.take(c)) {
    case answer::partial:
      return;
    case answer::utf8:
      redraw_due = holding;
      break;
    case answer::single_byte:
      break;
    case answer::key:
      end_hold(ending::key);
      break;
    }
    asking = false;
  }

  // Reads what the caller sent; false when it is gone.
  template <class Calls> bool receive(Calls calls) {
    char buffer[1024];
    const long n = calls.read(in, buffer, sizeof buffer);
    if (n == -sys::eagain || n == -sys::eintr) {
      return true;
    }
    if (n <= 0) {
      reading = false; // the caller has hung up, or its line broke
      return n == 0 && sent < length;
    }
    for (long i = 0; i < n; ++i) {
      const auto c = static_cast<unsigned char>(buffer[i]);
      if (input.key(c)) {
        data_byte(c);
      }
    }
    taken = static_cast<unsigned short>(taken + n);
    if (taken >= telnet_limits::input_bytes) {
      reading = false;
      end_hold(ending::input_limit);
    }
    return true;
  }
};

} // namespace telnet
