# What the Linux programs need of the compiler and the linker on x86-64,
# beyond what every CPU's take (src/linux/CMakeLists.txt).
#
# The kernel starts _start with the stack aligned as before a call, not
# after one, as compiled code expects: an SSE store to the stack could
# fault. With general registers only, no SSE code is made at all.
target_compile_options(bbsad_linux_flags INTERFACE -mgeneral-regs-only)
