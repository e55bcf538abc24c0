#pragma once

// Linux on 64-bit RISC-V: the system-call numbers, and `ecall`, which takes
// the number in a7 and the arguments in a0 to a3, and returns in a0.

namespace sys {

constexpr long nr_read = 63;
constexpr long nr_write = 64;
constexpr long nr_shutdown = 210;
constexpr long nr_ppoll = 73;
constexpr long nr_exit = 93;

inline long call3(long nr, long a, long b, long c) {
  register long a7 asm("a7") = nr;
  register long a0 asm("a0") = a;
  register long a1 asm("a1") = b;
  register long a2 asm("a2") = c;
  asm volatile("ecall" : "+r"(a0) : "r"(a7), "r"(a1), "r"(a2) : "memory");
  return a0;
}

inline long call4(long nr, long a, long b, long c, long d) {
  register long a7 asm("a7") = nr;
  register long a0 asm("a0") = a;
  register long a1 asm("a1") = b;
  register long a2 asm("a2") = c;
  register long a3 asm("a3") = d;
  asm volatile("ecall"
               : "+r"(a0)
               : "r"(a7), "r"(a1), "r"(a2), "r"(a3)
               : "memory");
  return a0;
}

[[noreturn]] inline void call1_noreturn(long nr, long a) {
  register long a7 asm("a7") = nr;
  register long a0 asm("a0") = a;
  asm volatile("ecall" : : "r"(a7), "r"(a0));
  __builtin_unreachable();
}

} // namespace sys
