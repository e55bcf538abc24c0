// vdso-clock, for the tests: whether the clock that bbsad-telnet reads
// (linux/vdso.h) is the system call's. It says which it reads, "vdso" or
// "system call", then reads each of the two clocks that bbsad-telnet
// reads between two readings by the system call, many times: a reading
// out of their order is a message and status 1.

#include "linux/sys.h"
#include "linux/vdso.h"

namespace {

constexpr unsigned long long nanoseconds(const sys::timespec &t) {
  return static_cast<unsigned long long>(t.tv_sec) * 1000000000ull +
         static_cast<unsigned long>(t.tv_nsec);
}

template <unsigned long n> void say(const char (&s)[n]) {
  sys::write(1, s, n - 1);
}

} // namespace

extern "C" [[noreturn]] void vdso_clock(long *stack) {
  sys::find_vdso_clock(stack);
  if (sys::vdso_clock != nullptr) {
    say("vdso\n");
  } else {
    say("system call\n");
  }
  constexpr int clocks[] = {sys::clock_realtime, sys::clock_monotonic};
  for (const int which : clocks) {
    for (int i = 0; i < 10000; ++i) {
      sys::timespec before{}, read{}, after{};
      sys::clock_gettime(which, &before);
      const long result = sys::clock(which, &read);
      sys::clock_gettime(which, &after);
      if (result != 0 || read.tv_nsec < 0 || read.tv_nsec >= 1000000000 ||
          nanoseconds(read) < nanoseconds(before) ||
          nanoseconds(after) < nanoseconds(read)) {
        if (which == sys::clock_realtime) {
          say("the time of day is not the system call's\n");
        } else {
          say("the monotonic clock is not the system call's\n");
        }
        sys::exit(1);
      }
    }
  }
  sys::exit(0);
}

SYS_ENTRY(vdso_clock);
