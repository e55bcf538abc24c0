#pragma once

// The checks of kernel_check.cpp and kernel_check_libc.cpp: each a
// static_assert whose message names our constant or structure, the file
// that has it, and the kernel's name for it. For a CPU whose kernel has
// another number, the file named is the one to change: sys.h, where the
// number is the same on every CPU so far (it then becomes the CPU
// header's), or the CPU's own header.

#include <stddef.h>

#include "linux/arch.h"

// OURS is the kernel's THEIRS (each named as written, before the
// preprocessor makes a number of it).
#define KERNEL_SAME(file, ours, theirs, ours_name, theirs_name)                \
  static_assert((ours) == (theirs),                                            \
                file ": " ours_name " is not this CPU's " theirs_name)
// The structure OURS has the size of the kernel's THEIRS.
#define KERNEL_LAYOUT(file, ours, theirs, ours_name, theirs_name)              \
  static_assert(sizeof(ours) == sizeof(theirs), file                           \
                ": " ours_name " is not the size of this CPU's " theirs_name)
// The size of a field's type, a pointer's among them.
template <class T> constexpr unsigned long kernel_size = sizeof(T);
// OURS's FIELD has the place and the size of THEIRS's THEIR_FIELD.
#define KERNEL_FIELD(file, ours, field, theirs, their_field, ours_name,        \
                     theirs_name)                                              \
  static_assert(offsetof(ours, field) == offsetof(theirs, their_field) &&      \
                    kernel_size<decltype(ours::field)> ==                      \
                        kernel_size<decltype(theirs::their_field)>,            \
                file ": " ours_name " is not where this CPU's " theirs_name    \
                     " is, or not its size")

#define SYS_SAME(ours, theirs)                                                 \
  KERNEL_SAME("src/linux/sys.h", ours, theirs, #ours, #theirs)
#define SYS_LAYOUT(ours, theirs)                                               \
  KERNEL_LAYOUT("src/linux/sys.h", ours, theirs, #ours, #theirs)
#define SYS_FIELD(ours, field, theirs, their_field)                            \
  KERNEL_FIELD("src/linux/sys.h", ours, field, theirs, their_field,            \
               #ours "::" #field, #theirs "::" #their_field)
#define CPU_LAYOUT(ours, theirs)                                               \
  KERNEL_LAYOUT(SYS_CPU_HEADER, ours, theirs, #ours, #theirs)
#define CPU_FIELD(ours, field, theirs, their_field)                            \
  KERNEL_FIELD(SYS_CPU_HEADER, ours, field, theirs, their_field,               \
               #ours "::" #field, #theirs "::" #their_field)
#define VDSO_SAME(ours, theirs)                                                \
  KERNEL_SAME("src/linux/vdso.h", ours, theirs, #ours, #theirs)
#define VDSO_LAYOUT(ours, theirs)                                              \
  KERNEL_LAYOUT("src/linux/vdso.h", ours, theirs, #ours, #theirs)
#define VDSO_FIELD(ours, field, theirs, their_field)                           \
  KERNEL_FIELD("src/linux/vdso.h", ours, field, theirs, their_field,           \
               #ours "::" #field, #theirs "::" #their_field)
