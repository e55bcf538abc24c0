#pragma once

// Linux on 64-bit RISC-V: `ecall`, which takes the number in a7 and the
// arguments in a0 to a5, and returns in a0.

namespace sys {

// What the vDSO calls its clock_gettime here (vdso.h).
inline constexpr char vdso_clock_name[] = "__vdso_clock_gettime";

constexpr bool epoll_event_packed = false;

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

inline long call5(long nr, long a, long b, long c, long d, long e) {
  register long a7 asm("a7") = nr;
  register long a0 asm("a0") = a;
  register long a1 asm("a1") = b;
  register long a2 asm("a2") = c;
  register long a3 asm("a3") = d;
  register long a4 asm("a4") = e;
  asm volatile("ecall"
               : "+r"(a0)
               : "r"(a7), "r"(a1), "r"(a2), "r"(a3), "r"(a4)
               : "memory");
  return a0;
}

inline long call6(long nr, long a, long b, long c, long d, long e, long f) {
  register long a7 asm("a7") = nr;
  register long a0 asm("a0") = a;
  register long a1 asm("a1") = b;
  register long a2 asm("a2") = c;
  register long a3 asm("a3") = d;
  register long a4 asm("a4") = e;
  register long a5 asm("a5") = f;
  asm volatile("ecall"
               : "+r"(a0)
               : "r"(a7), "r"(a1), "r"(a2), "r"(a3), "r"(a4), "r"(a5)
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

// SYS_ENTRY(FUNCTION): the process's entry, _start, which calls FUNCTION
// with where the kernel left the stack (the stack pointer in sp):
// the argument count, the arguments, a null, the environment, a null.
#define SYS_ENTRY(function)                                                    \
  asm(".text\n.globl _start\n.type _start, @function\n_start:\n"               \
      "\tmv a0, sp\n\tcall " #function "\n")
