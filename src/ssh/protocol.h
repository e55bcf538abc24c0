#pragma once

// bbsad-ssh's callers (ssh/caller.h) as the serving core
// (serving/server.h) serves them: each a libssh session that never
// blocks, its handshake (the key exchange and the login) given the grace
// time and capped by the core, then the screen on its session channel and
// the hold. The core holds the table, the listeners, the timers, the
// stop and the log; the protocol the libssh server that every session is
// taken with (its host key and algorithms), the charset and what the log
// says of a caller.

#include <libssh/server.h>

#include "serving/charset.h"
#include "serving/log_words.h"
#include "serving/text.h"
#include "ssh/caller.h"

namespace ssh {

struct protocol {
  using line = ssh::caller;
  static constexpr char program[] = "bbsad-ssh";
  static constexpr char listening[] = "listening for SSH on";
  static constexpr char connected[] = " SSH connected ";
  static constexpr bool handshakes = true;
  // The screen and each answer of the handshake in a segment of its own,
  // at once: no wait for the acknowledgement of the last.
  static constexpr bool no_delay = true;

  ssh_bind bind = nullptr;      // the host key and the algorithms
  const char *fingerprint = ""; // the host key's, for the log
  serving::charset how = serving::charset::ask; // --charset

  void begin(line &l, int fd, ms at, const timing &t) const {
    l.begin(bind, fd, at, t, how);
  }
  static void step(line &l, unsigned reported, ms at, const timing &t) {
    l.step(reported, at, t);
  }
  static void stop(line &l, ms at, const timing &t) { l.stop(at, t); }
  static void give_up(line &l, ending how) { l.give_up(how); }
  static void close(line &l) { l.end(); }

  static bool live(const line &l) { return l.live; }
  // libssh reads whatever comes, until the caller is let go.
  static bool reading(const line &l) { return l.live; }
  static bool in_handshake(const line &l) { return l.before_screen(); }
  static int fd(const line &l) { return l.fd(); }
  static unsigned events(const line &l) { return l.events(); }
  static ms next(const line &l, const timing &t) { return l.next(t); }
  static ending why(const line &l) { return l.why; }

  // How far the caller came, and what it was shown.
  static void put_outcome(const line &l, serving::text &m) {
    switch (l.reached) {
    case stage::handshake:
      m.put(", in the handshake");
      return;
    case stage::authenticating:
      m.put(", before a session channel");
      return;
    case stage::channel:
      m.put(", before a shell");
      return;
    case stage::shown:
      break;
    }
    serving::put_shown(m, l.shown(), l.screen_size(), l.utf8);
    if (l.pty_asked) {
      m.put(", pty ");
      m.put(l.term[0] != '\0' ? l.term : "with no TERM");
    } else {
      m.put(", no pty");
    }
  }
  // One closed at once, at the limit of one address: shown nothing.
  static void put_refused(serving::text &m) { m.put(", shown nothing"); }

  // A caller past the table: nothing can be shown before a handshake,
  // so nothing is sent, and the connection closed at once.
  static long past_table(int) { return 0; }
  static void put_past_table(serving::text &m, long) {
    m.put(", shown nothing");
  }

  // The start line's own words: the host key after the addresses; the
  // charset among the limits.
  void put_start(serving::text &m) const {
    m.put("; host key ");
    m.put(fingerprint);
  }
  void put_limits(serving::text &m) const {
    m.put(", charset ");
    m.put(serving::charset_names[static_cast<unsigned>(how)]);
  }
};

} // namespace ssh
