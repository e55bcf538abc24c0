#pragma once

// Linux on 32-bit ARM, EABI: the system-call numbers, and `svc #0`, which
// takes the number in r7 and the arguments in r0 to r4, and returns in r0.

namespace sys {

constexpr bool epoll_event_packed = false;

constexpr long nr_read = 3;
constexpr long nr_write = 4;
constexpr long nr_shutdown = 293;
constexpr long nr_ppoll = 336;
constexpr long nr_close = 6;
constexpr long nr_sendmsg = 296;
constexpr long nr_socket = 281;
constexpr long nr_accept4 = 366;
constexpr long nr_bind = 282;
constexpr long nr_listen = 284;
constexpr long nr_getsockname = 286;
constexpr long nr_getsockopt = 295;
constexpr long nr_setsockopt = 294;
constexpr long nr_getpid = 20;
constexpr long nr_fcntl = 55;
constexpr long nr_clock_gettime = 263;
constexpr long nr_epoll_create1 = 357;
constexpr long nr_epoll_ctl = 251;
constexpr long nr_epoll_pwait = 346;
constexpr long nr_rt_sigprocmask = 175;
constexpr long nr_signalfd4 = 355;
constexpr long nr_prlimit64 = 369;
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
