#pragma once

// Linux on x86-64: `syscall`, which takes the number in rax and the
// arguments in rdi, rsi, rdx, r10, r8, r9, and returns in rax.

namespace sys {

// What the vDSO calls its clock_gettime here (vdso.h).
inline constexpr char vdso_clock_name[] = "__vdso_clock_gettime";

// The kernel's struct epoll_event is packed on x86-64, and only there.
constexpr bool epoll_event_packed = true;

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

inline long call5(long nr, long a, long b, long c, long d, long e) {
  register long r10 asm("r10") = d;
  register long r8 asm("r8") = e;
  long r;
  asm volatile("syscall"
               : "=a"(r)
               : "0"(nr), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
               : "rcx", "r11", "memory");
  return r;
}

inline long call6(long nr, long a, long b, long c, long d, long e, long f) {
  register long r10 asm("r10") = d;
  register long r8 asm("r8") = e;
  register long r9 asm("r9") = f;
  long r;
  asm volatile("syscall"
               : "=a"(r)
               : "0"(nr), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
               : "rcx", "r11", "memory");
  return r;
}

[[noreturn]] inline void call1_noreturn(long nr, long a) {
  asm volatile("syscall" : : "a"(nr), "D"(a));
  __builtin_unreachable();
}

} // namespace sys

// SYS_ENTRY(FUNCTION): the process's entry, _start, which calls FUNCTION
// with where the kernel left the stack (the stack pointer in rsp; a call leaves
// the stack aligned as compiled code expects): the argument count, the
// arguments, a null, the environment, a null.
#define SYS_ENTRY(function)                                                    \
  asm(".text\n.globl _start\n.type _start, @function\n_start:\n"               \
      "\tmov %rsp, %rdi\n\tcall " #function "\n")
