#pragma once

// Linux on 32-bit ARM, EABI: the system-call numbers, and `svc #0`, which
// takes the number in r7 and the arguments in r0 to r3, and returns in r0.

namespace sys {

constexpr long nr_read = 3;
constexpr long nr_write = 4;
constexpr long nr_shutdown = 293;
constexpr long nr_ppoll = 336;
constexpr long nr_exit = 1;

inline long call3(long nr, long a, long b, long c) {
  register long r7 asm("r7") = nr;
  register long r0 asm("r0") = a;
  register long r1 asm("r1") = b;
  register long r2 asm("r2") = c;
  asm volatile("svc #0" : "+r"(r0) : "r"(r7), "r"(r1), "r"(r2) : "memory");
  return r0;
}

inline long call4(long nr, long a, long b, long c, long d) {
  register long r7 asm("r7") = nr;
  register long r0 asm("r0") = a;
  register long r1 asm("r1") = b;
  register long r2 asm("r2") = c;
  register long r3 asm("r3") = d;
  asm volatile("svc #0"
               : "+r"(r0)
               : "r"(r7), "r"(r1), "r"(r2), "r"(r3)
               : "memory");
  return r0;
}

[[noreturn]] inline void call1_noreturn(long nr, long a) {
  register long r7 asm("r7") = nr;
  register long r0 asm("r0") = a;
  asm volatile("svc #0" : : "r"(r7), "r"(r0));
  __builtin_unreachable();
}

} // namespace sys
