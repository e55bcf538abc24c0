#pragma once

// The words of the callers' log that every server on the serving core
// writes: how a line ended, the start line's limits, what a caller was
// shown, and the line at a stop.

#include "serving/limits.h"
#include "serving/text.h"

namespace serving {

// How a line ended, for the callers' log: how its hold ended, or the
// deadline where the caller was let go, still there, with nothing else
// to say why (its hold had ended by the hold time, or never did). A key,
// a stop or the input limit stays what the log says though the caller
// then kept its line until the deadline.
enum class ending : unsigned char {
  none,            // not yet ended; logged as "error" for a line that the
                   // server's own failure ended (a watch that failed)
  key,             // a key pressed
  hang_up,         // the caller closed or broke the line during the hold
  hold_time,       // the hold time passed
  input_limit,     // the most that is read from a caller, read without a key
  stop,            // the server stopped
  deadline,        // let go, the caller still there
  grace_time,      // a handshake not done within its time
  handshake_limit, // given up in its handshake for a newcomer
};

// How the callers' log says it.
inline const char *said(ending e) {
  switch (e) {
  case ending::key:
    return "key";
  case ending::hang_up:
    return "hang-up";
  case ending::hold_time:
    return "hold time";
  case ending::input_limit:
    return "input limit";
  case ending::stop:
    return "stop";
  case ending::deadline:
    return "deadline";
  case ending::grace_time:
    return "grace time";
  case ending::handshake_limit:
    return "handshake limit";
  case ending::none:
    break;
  }
  return "error"; // ended by the server's own failure, not yet ended else
}

// The start line's limits: "; hold 10 s, linger 5 s, charset auto, 1024
// callers at once, 8 from one address or IPv6 /64", with CAPACITY
// callers at once, and why where the table could not be whole; what the
// server itself adds (its charset) by ADD(m), after the linger.
template <class Add>
void put_limits(text &m, unsigned hold_seconds, unsigned linger_seconds,
                unsigned capacity, Add add) {
  m.put("; hold ");
  m.number(hold_seconds);
  m.put(" s, linger ");
  m.number(linger_seconds);
  m.put(" s");
  add(m);
  m.put(", ");
  m.number(capacity);
  m.put(" callers at once");
  if (capacity < serving_limits::callers) {
    m.put(" (the limit of open files allows no more)");
  }
  m.put(", ");
  m.number(serving_limits::callers_per_address);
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

} // namespace serving
