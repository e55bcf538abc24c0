#pragma once

// The serving core's time: milliseconds of the monotonic clock, which the
// system-calls policy reads (its now()), and what a line's deadlines are
// made of.

#include "serving/text.h"

namespace serving {

// Milliseconds of the monotonic clock, as a number that wraps around: two
// of them are compared by their difference, which is right while they are
// less than 24 days apart.
using ms = unsigned;

// Whole seconds of M, below 1 << 31 (24 days), for what the log and
// ppoll take in seconds.
constexpr unsigned whole_seconds(ms m) { return quotient<1000>(m); }

// How long from a to b, 0 when b has passed.
inline int until(ms a, ms b) {
  const int d = static_cast<int>(b - a);
  return d > 0 ? d : 0;
}

// A time of day: seconds since 1970 in UTC (as unsigned, good until 2106),
// and milliseconds.
struct wall_time {
  unsigned seconds = 0, ms = 0;
};

struct timing {
  ms hold, linger; // the hold from the start of a connection (or from the
                   // screen, where a handshake comes first); the linger
                   // from the end of the data
  ms grace = 0;    // where a handshake comes first: its time, from the
                   // start of the connection
};

} // namespace serving
