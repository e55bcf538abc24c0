#pragma once

// What differs from one CPU to the next: the instruction that makes a
// system call, and how the kernel starts the process (the numbers of the
// calls are the kernel's own, from <asm/unistd.h>). A new CPU gets a header
// of its own, modelled on any of these, and a line here.

#if defined(__x86_64__)
#include "linux/x86_64.h"
#elif defined(__aarch64__)
#include "linux/aarch64.h"
#elif defined(__arm__)
#include "linux/arm.h"
#elif defined(__riscv) && __riscv_xlen == 64
#include "linux/riscv64.h"
#else
#error "no system-call header for this CPU in src/linux/"
#endif
