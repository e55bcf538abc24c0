#pragma once

// What differs from one CPU to the next, in a header of the CPU's own,
// <cpu>.h, chosen here by the compiler's macros (SYS_CPU_HEADER, its name,
// for kernel_check.cpp's messages). The numbers of the calls are the
// kernel's own, from <asm/unistd.h>; the constants and layouts of sys.h,
// the same on every CPU here, are held to the kernel's headers for each
// CPU by kernel_check.cpp. A CPU's header has, in namespace sys:
//
//   call3, call4, call5, call6   the system call NR with its arguments,
//       returning the result or minus the error number, as sys.h's calls
//       take it: where the kernel says a failure another way (POWER's sc
//       sets CR0.SO and leaves the positive error number in r3; MIPS sets
//       a3 and leaves it in v0), the header makes it minus the number. A
//       failed call that looked like a result would be a count of bytes
//       written: the programs' tests of a closed or full output show it.
//       Every register that the kernel may change is an output or
//       clobbered, as the CPU's system-call ABI lists them.
//   call1_noreturn               exit, which does not return.
//   epoll_event_packed           whether the kernel's struct epoll_event is
//       packed (<linux/eventpoll.h>'s EPOLL_PACKED: x86-64 alone).
//   vdso_clock_name              what the CPU's vDSO calls clock_gettime,
//       which no header of the kernel's says (its vdso.lds.S does): the
//       vdso-clock test finds it where the kernel maps a vDSO.
//
// and SYS_ENTRY(FUNCTION), the process's _start: FUNCTION called with the
// stack pointer as the kernel left it, on a stack aligned and framed as
// the CPU's calling convention expects, with whatever register compiled
// code takes for granted set up (a TOC or global pointer). src/linux/
// cpus.txt says the rest of what adding a CPU takes.

#if defined(__x86_64__)
#define SYS_CPU_HEADER "src/linux/x86_64.h"
#include "linux/x86_64.h"
#elif defined(__aarch64__)
#define SYS_CPU_HEADER "src/linux/aarch64.h"
#include "linux/aarch64.h"
#elif defined(__arm__)
#define SYS_CPU_HEADER "src/linux/arm.h"
#include "linux/arm.h"
#elif defined(__riscv) && __riscv_xlen == 64
#define SYS_CPU_HEADER "src/linux/riscv64.h"
#include "linux/riscv64.h"
#else
#error "no system-call header for this CPU (src/linux/cpus.txt says how)"
#endif
