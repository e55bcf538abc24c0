# What the Linux programs need of the compiler and the linker on 32-bit
# ARM, beyond what every CPU's take (src/linux/CMakeLists.txt): nothing
# but the page size of src/linux/cpus.txt.
