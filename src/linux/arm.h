#pragma once

// Linux on 32-bit ARM, EABI: `svc #0`, which takes the number in r7 and
// the arguments in r0 to r5, and returns in r0.

namespace sys {

// What the vDSO calls its clock_gettime here (vdso.h).
inline constexpr char vdso_clock_name[] = "__vdso_clock_gettime";

constexpr bool epoll_event_packed = false;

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

inline long call5(long nr, long a, long b, long c, long d, long e) {
  register long r7 asm("r7") = nr;
  register long r0 asm("r0") = a;
  register long r1 asm("r1") = b;
  register long r2 asm("r2") = c;
  register long r3 asm("r3") = d;
  register long r4 asm("r4") = e;
  asm volatile("svc #0"
               : "+r"(r0)
               : "r"(r7), "r"(r1), "r"(r2), "r"(r3), "r"(r4)
               : "memory");
  return r0;
}

inline long call6(long nr, long a, long b, long c, long d, long e, long f) {
  register long r7 asm("r7") = nr;
  register long r0 asm("r0") = a;
  register long r1 asm("r1") = b;
  register long r2 asm("r2") = c;
  register long r3 asm("r3") = d;
  register long r4 asm("r4") = e;
  register long r5 asm("r5") = f;
  asm volatile("svc #0"
               : "+r"(r0)
               : "r"(r7), "r"(r1), "r"(r2), "r"(r3), "r"(r4), "r"(r5)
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

// SYS_ENTRY(FUNCTION): the process's entry, _start, which calls FUNCTION
// with where the kernel left the stack (the stack pointer in sp):
// the argument count, the arguments, a null, the environment, a null.
#define SYS_ENTRY(function)                                                    \
  asm(".text\n.globl _start\n.type _start, %function\n_start:\n"               \
      "\tmov r0, sp\n\tbl " #function "\n")
