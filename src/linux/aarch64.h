#pragma once

// Linux on 64-bit ARM: `svc #0`, which takes the number in x8 and the
// arguments in x0 to x5, and returns in x0.

namespace sys {

// What the vDSO calls its clock_gettime here (vdso.h).
inline constexpr char vdso_clock_name[] = "__kernel_clock_gettime";

constexpr bool epoll_event_packed = false;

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

inline long call5(long nr, long a, long b, long c, long d, long e) {
  register long x8 asm("x8") = nr;
  register long x0 asm("x0") = a;
  register long x1 asm("x1") = b;
  register long x2 asm("x2") = c;
  register long x3 asm("x3") = d;
  register long x4 asm("x4") = e;
  asm volatile("svc #0"
               : "+r"(x0)
               : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4)
               : "memory");
  return x0;
}

inline long call6(long nr, long a, long b, long c, long d, long e, long f) {
  register long x8 asm("x8") = nr;
  register long x0 asm("x0") = a;
  register long x1 asm("x1") = b;
  register long x2 asm("x2") = c;
  register long x3 asm("x3") = d;
  register long x4 asm("x4") = e;
  register long x5 asm("x5") = f;
  asm volatile("svc #0"
               : "+r"(x0)
               : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5)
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

// SYS_ENTRY(FUNCTION): the process's entry, _start, which calls FUNCTION
// with where the kernel left the stack (the stack pointer in sp):
// the argument count, the arguments, a null, the environment, a null.
#define SYS_ENTRY(function)                                                    \
  asm(".text\n.globl _start\n.type _start, %function\n_start:\n"               \
      "\tmov x0, sp\n\tbl " #function "\n")
