#pragma once

// Linux on 64-bit RISC-V: the system-call numbers, and `ecall`, which takes
// the number in a7 and the arguments in a0 to a3, and returns in a0.

namespace sys {

constexpr bool epoll_event_packed = false;

constexpr long nr_read = 63;
constexpr long nr_write = 64;
constexpr long nr_shutdown = 210;
constexpr long nr_ppoll = 73;
constexpr long nr_close = 57;
constexpr long nr_sendmsg = 211;
constexpr long nr_socket = 198;
constexpr long nr_accept4 = 242;
constexpr long nr_bind = 200;
constexpr long nr_listen = 201;
constexpr long nr_setsockopt = 208;
constexpr long nr_getpid = 172;
constexpr long nr_fcntl = 25;
constexpr long nr_clock_gettime = 113;
constexpr long nr_epoll_create1 = 20;
constexpr long nr_epoll_ctl = 21;
constexpr long nr_epoll_pwait = 22;
constexpr long nr_rt_sigprocmask = 135;
constexpr long nr_signalfd4 = 74;
constexpr long nr_prlimit64 = 261;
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
