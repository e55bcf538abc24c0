#pragma once

// The callers' log of the server, on standard error: a line at the start,
// one for each caller, one at SIGTERM or SIGINT and one when it has
// stopped. The lines are kept and written together, once a second or when
// the buffer is full, so that a flood of callers costs a write a second,
// not one a caller; past log_lines_per_second in a second the callers'
// lines are dropped, and a line then says how many, written at once with
// the lines kept before it, so that a write that fails loses no count: a
// reader that takes nothing is tried again a second later. The lines of the
// start and the stop are never dropped, and at the stop the count of what was
// dropped is written, even when a write has just failed. Where standard
// error is not the journal, which has its own, each line begins with its
// time: UTC, in ISO 8601, to the millisecond. Quiet, it writes nothing.
//
// The writes go through WRITE(p, n), which returns what it took or minus
// the error: the server's takes care that a slow reader of the log never
// holds the server up. WRITE.utc() is the time of day, which the log asks
// for at most once a second, and counts on from there by the monotonic
// clock.

#include "serving/clock.h"
#include "serving/limits.h"
#include "serving/text.h"

namespace serving {

// T as ISO 8601 has it, in UTC: 2026-12-21T13:44:18.123Z. Each quotient
// is a multiplication, which a division would not be on 32-bit ARM.
inline void put_time(text &m, wall_time t) {
  // 86400 is 128 times 675: the day by two steps, each below 1 << 31.
  const unsigned day = quotient<675>(t.seconds >> 7);
  unsigned in_day = t.seconds - day * 86400u;
  // The civil date of a count of days: March is the year's first month
  // here, so that a leap day is its last; an era is 400 years.
  const unsigned z = day + 719468u;
  const unsigned era = quotient<146097>(z);
  const unsigned of_era = z - era * 146097u;
  const unsigned year_of_era =
      quotient<365>(of_era - quotient<1460>(of_era) + quotient<36524>(of_era) -
                    quotient<146096>(of_era));
  const unsigned of_year = of_era - (365u * year_of_era + year_of_era / 4u -
                                     quotient<100>(year_of_era));
  const unsigned month_from_march = quotient<153>(5u * of_year + 2u);
  const unsigned date =
      of_year - quotient<5>(153u * month_from_march + 2u) + 1u;
  const unsigned month =
      month_from_march < 10u ? month_from_march + 3u : month_from_march - 9u;
  const unsigned year = year_of_era + era * 400u + (month <= 2u ? 1u : 0u);
  const unsigned hour = quotient<3600>(in_day);
  in_day -= hour * 3600u;
  const unsigned minute = quotient<60>(in_day);
  m.padded(year, 4);
  m.put('-');
  m.padded(month, 2);
  m.put('-');
  m.padded(date, 2);
  m.put('T');
  m.padded(hour, 2);
  m.put(':');
  m.padded(minute, 2);
  m.put(':');
  m.padded(in_day - minute * 60u, 2);
  m.put('.');
  m.padded(t.ms, 3);
  m.put("Z ");
}

template <class Write> class callers_log {
public:
  static constexpr unsigned size = 8192;
  static constexpr unsigned longest_line = 200;
  static constexpr unsigned second = 1000;

  bool quiet = false;
  bool stamped = false; // each line begins with its time
  Write write{};

  // A new line of the log at AT, which the caller puts together in the
  // text it is given and hands to end(); a closed text when it is dropped.
  // A KEPT line, of the start or the stop, is never dropped, nor counted
  // in the rate; what was dropped before it is said first.
  text line(unsigned at, bool kept = false) {
    if (quiet) {
      return {};
    }
    if (!begun_ || static_cast<int>(at - window_) >= static_cast<int>(second)) {
      note_dropped(at);
      begun_ = true;
      window_ = at;
      in_window_ = 0;
    }
    if (kept) {
      note_dropped(at);
    } else if (in_window_ == serving_limits::log_lines_per_second) {
      ++dropped_;
      return {};
    } else {
      ++in_window_;
    }
    return begin(at);
  }

  // The line, ended.
  void end(const text &t) {
    used_ += t.length();
    buffer_[used_++] = '\n';
  }

  // The milliseconds until the next write is due, or -1 for none: a
  // second after the first line kept, or, for a count alone, after the
  // second in which the lines were dropped or the write that failed, so
  // that a reader that takes nothing is tried once a second, not at once.
  int due(unsigned at) const {
    if (used_ == 0 && dropped_ == 0) {
      return -1;
    }
    const unsigned from = used_ != 0                                ? first_
                          : static_cast<int>(failed_ - window_) > 0 ? failed_
                                                                    : window_;
    const int left = static_cast<int>(from + second - at);
    return left > 0 ? left : 0;
  }

  // Writes what is kept if it is due, or with ALL whatever it is.
  void write_due(unsigned at, bool all = false) {
    if (dropped_ != 0 && (all || due(at) == 0)) {
      note_dropped(at);
    }
    if (used_ != 0 && (all || due(at) == 0)) {
      flush(at);
    }
  }

  // The last write, at the stop: all that is kept, and then, if the
  // reader took not all of it, the count of what it lost, once more.
  void write_last(unsigned at) {
    write_due(at, true);
    write_due(at, true);
  }

private:
  // Room for a line at AT, begun with its time if the log is stamped.
  text begin(unsigned at) {
    if (size - used_ < longest_line) {
      flush(at);
    }
    if (used_ == 0) {
      first_ = at;
    }
    text t{buffer_ + used_, size - used_ - 1};
    if (stamped) {
      if (!sampled_ || static_cast<int>(at - sampled_at_) >= int{second} ||
          static_cast<int>(at - sampled_at_) < 0) {
        sample_ = write.utc();
        sampled_at_ = at;
        sampled_ = true;
      }
      const unsigned since = at - sampled_at_ + sample_.ms;
      const unsigned whole = quotient<1000>(since);
      put_time(t, {sample_.seconds + whole, since - whole * 1000u});
    }
    return t;
  }

  // The count of what was dropped, as the last line of a write that takes
  // the lines kept before it: a write that loses it keeps the count whole.
  void note_dropped(unsigned at) {
    if (dropped_ == 0) {
      return;
    }
    const unsigned n = dropped_;
    dropped_ = 0; // and counted anew, should begin() flush and fail
    text t = begin(window_);
    t.number(n);
    t.put(" lines of callers dropped, past ");
    t.number(serving_limits::log_lines_per_second);
    t.put(" a second");
    end(t);
    flush(at, n);
  }

  // What the log's reader does not take at AT is dropped: its lines are
  // counted, the last as COUNTED lines (a count of what was dropped), and
  // said once it takes more again.
  void flush(unsigned at, unsigned counted = 1) {
    const char *p = buffer_;
    unsigned left = used_;
    while (left != 0) {
      const long n = write(p, left);
      if (n <= 0) {
        dropped_ += counted - 1;
        for (unsigned i = 0; i < left; ++i) {
          dropped_ += p[i] == '\n' ? 1 : 0;
        }
        failed_ = at;
        break;
      }
      p += n;
      left -= static_cast<unsigned>(n);
    }
    used_ = 0;
  }

  char buffer_[size] = {};
  unsigned used_ = 0;
  unsigned window_ = 0, in_window_ = 0, first_ = 0, failed_ = 0;
  unsigned dropped_ = 0;
  bool begun_ = false, sampled_ = false;
  unsigned sampled_at_ = 0;
  wall_time sample_;
};

} // namespace serving
