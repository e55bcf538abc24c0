#pragma once

// The times at which the server's lines take their next step, in order:
// a binary heap of the lines by their time, which knows where each line
// stands in it, so that a wake finds the lines whose time has come at its
// top and a line's new time costs a few moves, however many are held.
// Times are the monotonic clock's milliseconds, which wrap around: one is
// before another by their difference.

#include "serving/clock.h"

namespace serving {

template <unsigned lines> class timers {
public:
  bool empty() const { return size_ == 0; }
  // The line that is due first, and its time; only when not empty.
  unsigned first() const { return heap_[0]; }
  ms first_time() const { return time_[heap_[0]]; }

  // LINE's time is AT, whether it had one or not.
  [[gnu::noinline]] void set(unsigned line, ms at) {
    if (place_[line] == 0) {
      heap_[size_] = static_cast<unsigned short>(line);
      place_[line] = static_cast<unsigned short>(++size_);
      time_[line] = at;
      up(size_ - 1);
      return;
    }
    const bool earlier = before(at, time_[line]);
    time_[line] = at;
    if (earlier) {
      up(place_[line] - 1u);
    } else {
      down(place_[line] - 1u);
    }
  }

  // LINE has no time any more, if it had one.
  [[gnu::noinline]] void remove(unsigned line) {
    if (place_[line] == 0) {
      return;
    }
    const unsigned i = place_[line] - 1u;
    place_[line] = 0;
    if (i == --size_) {
      return;
    }
    const unsigned last = heap_[size_];
    put(i, last);
    up(i);
    down(place_[last] - 1u);
  }

private:
  static bool before(ms a, ms b) { return static_cast<int>(a - b) < 0; }

  void put(unsigned i, unsigned line) {
    heap_[i] = static_cast<unsigned short>(line);
    place_[line] = static_cast<unsigned short>(i + 1);
  }

  void up(unsigned i) {
    const unsigned line = heap_[i];
    while (i > 0) {
      const unsigned parent = (i - 1) / 2;
      if (!before(time_[line], time_[heap_[parent]])) {
        break;
      }
      put(i, heap_[parent]);
      i = parent;
    }
    put(i, line);
  }

  void down(unsigned i) {
    const unsigned line = heap_[i];
    for (;;) {
      unsigned child = 2 * i + 1;
      if (child >= size_) {
        break;
      }
      if (child + 1 < size_ &&
          before(time_[heap_[child + 1]], time_[heap_[child]])) {
        ++child;
      }
      if (!before(time_[heap_[child]], time_[line])) {
        break;
      }
      put(i, heap_[child]);
      i = child;
    }
    put(i, line);
  }

  unsigned short heap_[lines] = {};
  unsigned short place_[lines] = {}; // a line's place in heap_, + 1; 0: none
  ms time_[lines] = {};
  unsigned size_ = 0;
};

} // namespace serving
