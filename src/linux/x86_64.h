#pragma once

// Linux on x86-64: the system-call numbers, and `syscall`, which takes the
// number in rax and the arguments in rdi, rsi, rdx, r10, and returns in rax.

namespace sys {

constexpr long nr_read = 0;
constexpr long nr_write = 1;
constexpr long nr_shutdown = 48;
constexpr long nr_ppoll = 271;
constexpr long nr_exit = 60;

inline long call3(long nr, long a, long b, long c) {
  long r;
  asm volatile("syscall"
               : "=a"(r)
               : "0"(nr), "D"(a), "S"(b), "d"(c)
               : "rcx", "r11", "memory");
  return r;
}

inline long call4(long nr, long a, long b, long c, long d) {
  register long r10 asm("r10") = d;
  long r;
  asm volatile("syscall"
               : "=a"(r)
               : "0"(nr), "D"(a), "S"(b), "d"(c), "r"(r10)
               : "rcx", "r11", "memory");
  return r;
}

[[noreturn]] inline void call1_noreturn(long nr, long a) {
  asm volatile("syscall" : : "a"(nr), "D"(a));
  __builtin_unreachable();
}

} // namespace sys
