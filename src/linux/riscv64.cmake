# What the Linux programs need of the compiler and the linker on 64-bit
# RISC-V, beyond what every CPU's take (src/linux/CMakeLists.txt).
#
# No record of the CPU's extensions, which the compiler and the assembler
# would write and the linker put in a segment that no loader reads.
target_compile_options(bbsad_linux_flags INTERFACE -mno-riscv-attribute
                                                     -Wa,-mno-arch-attr)
# A program with writable data (bbsad-telnet's table of callers) has it in
# a segment of its own, which must not be executable as well: RISC-V's
# small constants would go beside it.
target_compile_options(bbsad_linux_data_flags INTERFACE -msmall-data-limit=0)
# Nor reached through the global pointer: the linker's relaxation to it
# misplaces an address in a table of callers this large ("relocation
# truncated to fit: R_RISCV_GPREL_I").
target_link_options(bbsad_linux_data_flags INTERFACE LINKER:--no-relax)
