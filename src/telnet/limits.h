#pragma once

// What bbsad-telnet allows a caller, and all of them together: the facts
// that its manual, its units, its tests and its benchmark take from here.

namespace telnet_limits {

// How long the screen is held for a caller who presses no key, unless
// --hold says otherwise, and the most that --hold may say.
constexpr unsigned hold_seconds = 10;
constexpr unsigned most_hold_seconds = 3600;
// How long, past the hold, the end of the data is given to reach the
// caller, who is then let go whatever it does: every connection has ended
// by hold + linger seconds from its start.
constexpr unsigned linger_seconds = 5;
// The callers that one server holds at once (its table), and at most from
// one address, so that one caller cannot keep the rest out.
constexpr unsigned callers = 1024;
constexpr unsigned callers_per_address = 8;
// The bytes read from one caller, of which a client's own negotiation
// takes a few dozen; past them the caller is no longer read at all, so
// that one who sends without end costs a few system calls, not a core.
constexpr unsigned input_bytes = 4096;

} // namespace telnet_limits
