#pragma once

// bbsad-telnet's lines (telnet/line.h) as the serving core
// (serving/server.h) serves them: what a caller is sent and how its line
// ends are the line's; the core holds the table, the listeners, the
// timers and the log. Telnet has no handshake before the screen.

#include "linux/sys.h"
#include "serving/log_words.h"
#include "serving/text.h"
#include "telnet/charset.h"
#include "telnet/line.h"

namespace telnet {

struct protocol {
  using line = telnet::line;
  static constexpr char program[] = "bbsad-telnet";
  static constexpr char listening[] = "listening on";
  static constexpr char connected[] = " connected ";
  static constexpr bool handshakes = false;
  static constexpr bool no_delay = false;

  charset how = charset::ask; // --charset

  // A caller taken on FD: the greeting, as much of it as goes at once.
  void begin(line &l, int fd, ms at, const timing &t) const {
    l.begin(fd, fd, at, t, how);
    l.step(sys::pollout, at, t);
  }
  static void step(line &l, unsigned reported, ms at, const timing &t) {
    l.step(reported, at, t);
  }
  static void stop(line &l, ms at, const timing &t) { l.stop(at, t); }
  // Ended by the core, for a watch that failed: the log says how its hold
  // ended, or "error".
  static void give_up(line &l, ending) { l.live = false; }
  static void close(line &l) {
    l.live = false;
    sys::close(l.in);
  }

  static bool live(const line &l) { return l.live; }
  static bool reading(const line &l) { return l.reading; }
  static int fd(const line &l) { return l.in; }
  static unsigned events(const line &l) { return l.events(); }
  static ms next(const line &l, const timing &t) { return l.next(t); }
  static ending why(const line &l) { return l.why; }

  static void put_outcome(const line &l, serving::text &m) {
    serving::put_shown(m, l.shown(), l.banner_size(), l.utf8);
  }
  // One closed at once, at the limit of one address: shown nothing.
  static void put_refused(serving::text &m) {
    serving::put_shown(m, 0, banner_length, false);
  }

  // A caller past the table: the screen at once, as much of it as goes,
  // and the end. What was sent, or minus the error.
  long past_table(int fd) const {
    const bool utf8 = how == charset::utf8;
    const char *banner =
        utf8 ? redraw_and_offer.c + clear.size : cp437_greeting.c;
    sys::iovec v = {banner, utf8 ? banner_utf8_length : banner_length};
    sys::msghdr m{};
    m.iov = &v;
    m.iov_count = 1;
    return sys::sendmsg(fd, &m, sys::msg_nosignal | sys::msg_dontwait);
  }
  void put_past_table(serving::text &m, long sent) const {
    const bool utf8 = how == charset::utf8;
    serving::put_shown(m, sent > 0 ? static_cast<unsigned>(sent) : 0,
                       utf8 ? banner_utf8_length : banner_length, utf8);
  }

  // The start line's own words: none after the addresses; the charset
  // among the limits.
  static void put_start(serving::text &) {}
  void put_limits(serving::text &m) const {
    m.put(", charset ");
    m.put(charset_names[static_cast<unsigned>(how)]);
  }
};

} // namespace telnet
