#pragma once

// The words of the callers' log that bbsad-telnet and bbsad-ssh both
// write, each put at the end of a line of the log.

#include "telnet/charset.h"
#include "telnet/limits.h"
#include "telnet/text.h"

namespace telnet {

// The start line's limits: "; hold 10 s, linger 5 s, charset auto, 1024
// callers at once, 8 from one address or IPv6 /64", with CAPACITY
// callers at once, and why where the table could not be whole.
inline void put_limits(text &m, unsigned hold_seconds, unsigned linger_seconds,
                       charset how, unsigned capacity) {
  m.put("; hold ");
  m.number(hold_seconds);
  m.put(" s, linger ");
  m.number(linger_seconds);
  m.put(" s, charset ");
  m.put(charset_names[static_cast<unsigned>(how)]);
  m.put(", ");
  m.number(capacity);
  m.put(" callers at once");
  if (capacity < telnet_limits::callers) {
    m.put(" (the limit of open files allows no more)");
  }
  m.put(", ");
  m.number(telnet_limits::callers_per_address);
  m.put(" from one address or IPv6 /64");
}

// What a caller was shown: ", shown the screen" (in UTF-8), or ", shown
// SHOWN of the screen's WHOLE bytes".
inline void put_shown(text &m, unsigned shown, unsigned whole, bool utf8) {
  if (shown == whole) {
    m.put(utf8 ? ", shown the screen in UTF-8" : ", shown the screen");
    return;
  }
  m.put(", shown ");
  m.number(shown);
  m.put(utf8 ? " of the UTF-8 screen's " : " of the screen's ");
  m.number(whole);
  m.put(" bytes");
}

// The line at a stop: "SIGTERM: no more callers; 3 connected, each let
// go within 5 s", with the lines still CONNECTED.
inline void put_stopping(text &m, bool sigint, unsigned connected,
                         unsigned linger_seconds) {
  m.put(sigint ? "SIGINT" : "SIGTERM");
  m.put(": no more callers; ");
  m.number(connected);
  m.put(" connected, each let go within ");
  m.number(linger_seconds);
  m.put(" s");
}

} // namespace telnet
