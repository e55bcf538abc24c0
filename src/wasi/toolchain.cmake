# WebAssembly for WASI preview 1, with Debian's clang and its wasm-ld. There
# is no C library and no WASI library: the entry declares its two imports.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET wasm32)
# Nothing can be linked without the program's own entry.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
