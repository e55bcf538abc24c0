#pragma once

// What became of one SSH caller, as its process writes it into memory
// that it shares with the server, which reads it for the callers' log
// once the process has ended.

#include "telnet/line.h"

namespace ssh_server {

// How far the caller came.
enum class stage : unsigned char {
  handshake,      // the key exchange, not finished
  authenticating, // keys exchanged; no session channel yet
  channel,        // a session channel, no shell asked for
  shown,          // the shell asked for: the screen sent, or being sent
};

struct report {
  telnet::ending why = telnet::ending::none;
  stage reached = stage::handshake;
  bool pty = false;   // a pty was asked for
  bool utf8 = false;  // the screen sent is in UTF-8
  unsigned shown = 0; // bytes of that screen sent
  char term[24] = {}; // the pty's TERM, in letters a name takes
};

} // namespace ssh_server
