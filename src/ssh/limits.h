#pragma once

// What bbsad-ssh allows a caller: the serving core's limits
// (serving/limits.h: the hold, the linger, the table, the count by
// address, the grace time and the callers in their handshake at once),
// and those of its own, which its manual, its tests and its benchmark
// take from here through the build's facts.

#include "serving/limits.h"

namespace ssh_limits {

using namespace serving_limits;

// The most that --grace may say: the grace time is serving_limits'
// grace_seconds (as long as a person takes to read a question about the
// host key) unless --grace says otherwise.
constexpr unsigned most_grace_seconds = 3600;
// The wakes with input that one caller is given before the screen, and in
// all: a client takes about a dozen from its connection to the shell, and
// a few more to the end of its line. Each key exchange takes a wake at
// least, so one that rekeys before it has logged in is let go within a
// few dozen, and one that rekeys or sends without end after it within a
// few hundred: it costs no more than a few ordinary callers.
constexpr unsigned handshake_wakes = 48;
constexpr unsigned input_wakes = 256;
// The bytes of a caller's channel data that are taken, of which a
// terminal's answer takes a few; past them the channel's window holds the
// caller back.
constexpr unsigned input_bytes = 4096;
// The weakest RSA host key taken, in bits: the field's minimum.
constexpr unsigned rsa_bits = 2048;

static_assert(handshake_wakes < input_wakes, "the handshake's wakes are part");

} // namespace ssh_limits
