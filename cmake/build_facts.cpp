// Prints the build's facts, one NAME=VALUE a line, for the tests and the
// packaging to take from the build rather than type again: the one list of
// them (cmake/build_facts.cmake reads every line, and adds the ports of
// bbsad.socket and bbsad-ssh.socket). Run once, when the build is configured.

#include <cstdio>

#define BBSAD_DATE "00000000"
#include "asc/display_file.h"
#include "common/banner.h"
#include "common/banner_utf8.h"
#include "common/write_error.h"
#include "ssh/limits.h"
#include "telnet/charset.h"
#include "telnet/limits.h"

namespace {

// The rows of the screen, as a terminal draws it from a cleared screen:
// a line feed goes down a row; a row that holds nothing but spaces, CRs
// and NULs is blank.
struct rows {
  unsigned above = 0; // the blank rows above the first drawn one
  unsigned drawn = 0; // from the first row that is not blank to the last
};

rows banner_rows() {
  rows r;
  unsigned row = 0;
  bool blank = true;
  bool seen = false;
  unsigned last = 0;
  for (unsigned i = 0; i <= banner_length; ++i) {
    const char c = i < banner_length ? composed_banner.c[i] : '\n';
    if (c == '\n') {
      if (!blank) {
        if (!seen) {
          r.above = row;
          seen = true;
        }
        last = row;
      }
      ++row;
      blank = true;
    } else if (c != ' ' && c != '\r' && c != '\0') {
      blank = false;
    }
  }
  r.drawn = last + 1 - r.above;
  return r;
}

// Bytes as \xHH each, which printf's %b writes back: no byte of them can
// end the fact or be taken for anything else.
template <unsigned N> void bytes(const char *name, const chars<N> &b) {
  std::printf("%s=", name);
  for (char c : b.c) {
    std::printf("\\x%02x", static_cast<unsigned char>(c));
  }
  std::printf("\n");
}

} // namespace

int main() {
  // The screen's: its lengths in code page 437 and in UTF-8, the rows it
  // draws (from its title to its frame's foot) and the blank rows above.
  const rows r = banner_rows();
  std::printf("banner_length=%u\n", banner_length);
  std::printf("banner_utf8_length=%u\n", banner_utf8_length);
  std::printf("banner_rows=%u\n", r.drawn);
  std::printf("banner_rows_above=%u\n", r.above);
  // The display file's size, and the columns and the height (the rows that
  // the screen takes, blank ones too) that its record gives.
  std::printf("display_file_size=%u\n", display_file.size);
  std::printf("display_file_height=%u\n", display_file_parts::height);
  std::printf("display_file_columns=%u\n", display_file_parts::columns);
  // The telnet server's limits.
  std::printf("telnet_hold_seconds=%u\n", telnet_limits::hold_seconds);
  std::printf("telnet_linger_seconds=%u\n", telnet_limits::linger_seconds);
  std::printf("telnet_callers=%u\n", telnet_limits::callers);
  std::printf("telnet_callers_per_address=%u\n",
              telnet_limits::callers_per_address);
  std::printf("telnet_most_hold_seconds=%u\n",
              telnet_limits::most_hold_seconds);
  std::printf("telnet_input_bytes=%u\n", telnet_limits::input_bytes);
  std::printf("telnet_most_listeners=%u\n", telnet_limits::most_listeners);
  std::printf("telnet_log_lines_per_second=%u\n",
              telnet_limits::log_lines_per_second);
  // The serving core's handshake, which the SSH server has: its grace
  // time, the callers in it at once, in all and from one address.
  std::printf("ssh_grace_seconds=%u\n", ssh_limits::grace_seconds);
  std::printf("ssh_most_in_handshake=%u\n", ssh_limits::most_in_handshake);
  std::printf("ssh_most_in_handshake_per_address=%u\n",
              ssh_limits::most_in_handshake_per_address);
  // The SSH server's own: the most --grace, the wakes with input of one
  // caller before the screen and in all, the weakest RSA key.
  std::printf("ssh_most_grace_seconds=%u\n", ssh_limits::most_grace_seconds);
  std::printf("ssh_handshake_wakes=%u\n", ssh_limits::handshake_wakes);
  std::printf("ssh_input_wakes=%u\n", ssh_limits::input_wakes);
  std::printf("ssh_rsa_bits=%u\n", ssh_limits::rsa_bits);
  // What every program prints when the screen could not be written, without
  // its line end.
  std::printf("write_error=%.*s\n", int{write_error.size}, write_error.c);
  // What the server sends a caller besides the screen: the question, and
  // the clear that comes before the redraw's screen.
  bytes("telnet_question", telnet::question);
  bytes("telnet_clear", telnet::clear);
  return 0;
}
