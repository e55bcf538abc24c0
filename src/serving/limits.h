#pragma once

// What a server on the serving core allows a caller, and all of them
// together: the facts that the manual, the units, the tests and the
// benchmark take from here (through the build's facts, which name them
// for bbsad-telnet, the first server).

namespace serving_limits {

// How long the screen is held for a caller who presses no key, unless
// --hold says otherwise, and the most that --hold may say.
constexpr unsigned hold_seconds = 10;
constexpr unsigned most_hold_seconds = 3600;
// How long the end of the data is given to reach the caller, who is then
// let go whatever it does: a line ends at most linger seconds after its
// end of the data, and every connection has ended by hold + linger seconds
// from its start. On a stop every hold ends at once, so that the server
// has ended within the linger, whatever the hold.
constexpr unsigned linger_seconds = 5;
// The callers that one server holds at once (its table), and at most from
// one address, so that one caller cannot keep the rest out. An IPv6 caller
// is counted by its /64, the network that one home or one server is given.
constexpr unsigned callers = 1024;
constexpr unsigned callers_per_address = 8;
// The listening sockets of one server: systemd's ListenStream= lines or
// --listen's addresses, of which a board has one or two (IPv4 and IPv6);
// a few more for other ports. Each takes a file and a tag of its epoll.
constexpr unsigned most_listeners = 8;
// The lines of the callers' log in one second, past which they are
// dropped and counted: more than a sysop reads, and few enough that a
// flood never reaches the journal's own limit (10,000 in 30 seconds).
constexpr unsigned log_lines_per_second = 100;
// The events of one wait, and the most callers taken from one listener
// for one: as many as take a flood in few waits, and few enough that no
// caller waits long for one wait's work, and that the hang-ups of a
// steady load are closed as they come.
constexpr unsigned events_a_wait = 64;

// Where a protocol has a handshake before the screen (SSH's): how long a
// caller is given for it, as long as a person takes to read a question
// about the server's key and answer it, and how many callers may be in it
// at once, in all and from one address (below callers_per_address), so
// that silent connections cannot keep a real caller out of the table.
constexpr unsigned grace_seconds = 120;
constexpr unsigned most_in_handshake = 256;
constexpr unsigned most_in_handshake_per_address = 4;
static_assert(most_in_handshake_per_address < callers_per_address &&
                  most_in_handshake < callers,
              "a cap on the handshake is below the table's");

} // namespace serving_limits
