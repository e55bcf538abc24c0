#pragma once

// The callers' log of the server, on standard error: a line at the start,
// one for each caller and one at the stop. The lines are kept and written
// together, once a second or when the buffer is full, so that a flood of
// callers costs a write a second, not one a caller; past
// log_lines_per_second in a second they are dropped, and a line then says
// how many. Quiet, it writes nothing.
//
// The writes go through WRITE(p, n), which returns what it took or minus
// the error: the server's takes care that a slow reader of the log never
// holds the server up.

#include "telnet/limits.h"
#include "telnet/text.h"

namespace telnet {

template <class Write> class callers_log {
public:
  static constexpr unsigned size = 8192;
  static constexpr unsigned longest_line = 160;
  static constexpr unsigned second = 1000;

  bool quiet = false;
  Write write{};

  // A new line of the log at AT, which the caller puts together in the
  // text it is given and hands to end(); a closed text when it is dropped.
  text line(unsigned at) {
    if (quiet) {
      return {};
    }
    if (!begun_ || static_cast<int>(at - window_) >= static_cast<int>(second)) {
      note_dropped();
      begun_ = true;
      window_ = at;
      in_window_ = 0;
    }
    if (in_window_ == telnet_limits::log_lines_per_second) {
      ++dropped_;
      return {};
    }
    ++in_window_;
    if (size - used_ < longest_line) {
      flush();
    }
    if (used_ == 0) {
      first_ = at;
    }
    return {buffer_ + used_, size - used_ - 1};
  }

  // The line, ended.
  void end(const text &t) {
    used_ += t.length();
    buffer_[used_++] = '\n';
  }

  // The milliseconds until the next write is due, or -1 for none.
  int due(unsigned at) const {
    if (used_ == 0 && dropped_ == 0) {
      return -1;
    }
    const unsigned from = used_ != 0 ? first_ : window_;
    const int left = static_cast<int>(from + second - at);
    return left > 0 ? left : 0;
  }

  // Writes what is kept if it is due, or with ALL whatever it is.
  void write_due(unsigned at, bool all = false) {
    if (dropped_ != 0 && (all || due(at) == 0)) {
      note_dropped();
    }
    if (used_ != 0 && (all || due(at) == 0)) {
      flush();
    }
  }

private:
  void note_dropped() {
    if (dropped_ == 0) {
      return;
    }
    if (size - used_ < longest_line) {
      flush();
    }
    if (used_ == 0) {
      first_ = window_;
    }
    text t{buffer_ + used_, size - used_ - 1};
    t.number(dropped_);
    t.put(" lines of callers dropped, past ");
    t.number(telnet_limits::log_lines_per_second);
    t.put(" a second");
    dropped_ = 0;
    end(t);
  }

  // What the log's reader does not take is dropped: its lines are
  // counted, and said once it takes more again.
  void flush() {
    const char *p = buffer_;
    unsigned left = used_;
    while (left != 0) {
      const long n = write(p, left);
      if (n <= 0) {
        for (unsigned i = 0; i < left; ++i) {
          dropped_ += p[i] == '\n' ? 1 : 0;
        }
        break;
      }
      p += n;
      left -= static_cast<unsigned>(n);
    }
    used_ = 0;
  }

  char buffer_[size] = {};
  unsigned used_ = 0;
  unsigned window_ = 0, in_window_ = 0, first_ = 0;
  unsigned dropped_ = 0;
  bool begun_ = false;
};

} // namespace telnet
