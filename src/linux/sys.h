#pragma once

// The kernel's calls that the Linux programs make, as functions, on every
// CPU that linux/arch.h knows; their types as the kernel has them.

#include "linux/arch.h"

namespace sys {

struct pollfd {
  int fd;
  short events, revents;
};
constexpr short pollin = 1; // POLLIN: there is something to read

// The kernel's own timespec for ppoll: two longs, which on 32-bit ARM is
// the form that its ppoll takes.
struct timespec {
  long tv_sec, tv_nsec;
};

constexpr int shut_wr = 1; // SHUT_WR: no more writing

inline long write(int fd, const char *p, unsigned long n) {
  return call3(nr_write, fd, reinterpret_cast<long>(p), static_cast<long>(n));
}

inline long read(int fd, char *p, unsigned long n) {
  return call3(nr_read, fd, reinterpret_cast<long>(p), static_cast<long>(n));
}

inline long shutdown(int fd, int how) { return call3(nr_shutdown, fd, how, 0); }

// With no signal mask. The kernel writes back into *timeout how much of it
// is left, so the same timespec bounds a whole series of calls.
inline long ppoll(pollfd *fds, unsigned long n, timespec *timeout) {
  return call4(nr_ppoll, reinterpret_cast<long>(fds), static_cast<long>(n),
               reinterpret_cast<long>(timeout), 0);
}

[[noreturn]] inline void exit(int status) { call1_noreturn(nr_exit, status); }

} // namespace sys
