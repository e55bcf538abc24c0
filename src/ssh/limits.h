#pragma once

// What bbsad-ssh allows a caller besides what every caller of a board is
// allowed (the hold, the linger, the table, the count by address): the
// facts that its manual, its tests and its benchmark take from here.

namespace ssh_limits {

// How long a caller has from its connection to the screen: the key
// exchange, the login and the shell's request. A first-time caller reads
// its client's question about the host key in that time, so it is as long
// as a person takes to read it, as sshd's LoginGraceTime; --grace says
// otherwise, up to most_grace_seconds.
constexpr unsigned grace_seconds = 120;
constexpr unsigned most_grace_seconds = 3600;
// The callers still before the screen, at once: past them, the one that
// has been silent the longest is given up for the newcomer, so that a
// flood of connections that say nothing never keeps a caller out.
constexpr unsigned handshakes = 64;
// The wakes with input that one caller is given: a client takes a dozen
// from its connection to the end of its line; one that rekeys or sends
// without end is let go past them, so that it costs no more than a few
// ordinary callers.
constexpr unsigned input_wakes = 256;
// The weakest RSA host key taken, in bits: the field's minimum.
constexpr unsigned rsa_bits = 2048;

} // namespace ssh_limits
