#pragma once

// Linux on 64-bit ARM: the system-call numbers, and `svc #0`, which takes
// the number in x8 and the arguments in x0 to x3, and returns in x0.

namespace sys {

constexpr long nr_read = 63;
constexpr long nr_write = 64;
constexpr long nr_shutdown = 210;
constexpr long nr_ppoll = 73;
constexpr long nr_exit = 93;

inline long call3(long nr, long a, long b, long c) {
  register long x8 asm("x8") = nr;
  register long x0 asm("x0") = a;
  register long x1 asm("x1") = b;
  register long x2 asm("x2") = c;
  asm volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2) : "memory");
  return x0;
}

inline long call4(long nr, long a, long b, long c, long d) {
  register long x8 asm("x8") = nr;
  register long x0 asm("x0") = a;
  register long x1 asm("x1") = b;
  register long x2 asm("x2") = c;
  register long x3 asm("x3") = d;
  asm volatile("svc #0"
               : "+r"(x0)
               : "r"(x8), "r"(x1), "r"(x2), "r"(x3)
               : "memory");
  return x0;
}

[[noreturn]] inline void call1_noreturn(long nr, long a) {
  register long x8 asm("x8") = nr;
  register long x0 asm("x0") = a;
  asm volatile("svc #0" : : "r"(x8), "r"(x0));
  __builtin_unreachable();
}

} // namespace sys
