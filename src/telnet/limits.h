#pragma once

// What bbsad-telnet allows a caller: the serving core's limits
// (serving/limits.h), and the one of its own.

#include "serving/limits.h"

namespace telnet_limits {

using namespace serving_limits;

// The bytes read from one caller, of which a client's own negotiation
// takes a few dozen; past them the caller is no longer read at all, so
// that one who sends without end costs a few system calls, not a core.
constexpr unsigned input_bytes = 4096;

} // namespace telnet_limits
