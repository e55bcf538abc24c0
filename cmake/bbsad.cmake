# What every build of bbsad shares, this machine's and each other machine's:
# the flags that every target of ours carries, the screen as targets,
# and bbsad_program, which adds one program. Included once at the top of
# each project.
include_guard(GLOBAL)
include(GNUInstallDirs)

get_filename_component(bbsad_source_dir ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)

# The flags that every target of ours carries (a flags library: what a
# target is compiled and linked with; the build's options are the cache's,
# BBSAD_*). Warnings are made fatal by the
# presets (CMAKE_COMPILE_WARNING_AS_ERROR), not here, so that a packager's
# newer compiler is not stopped by a new warning.
add_library(bbsad_flags INTERFACE)
target_compile_features(bbsad_flags INTERFACE cxx_std_20)
target_compile_options(bbsad_flags INTERFACE -Wall -Wextra)
# One include root, src/: every header of the tree is named from there,
# "common/banner.h", "linux/sys.h".
target_include_directories(bbsad_flags INTERFACE ${bbsad_source_dir}/src)

# The nolibc build: code with no C library and no run time of any kind, no
# start-up code, no unwind tables, nothing but its own code and data. Every
# program but bbsad-posix is built so.
add_library(bbsad_nolibc INTERFACE)
target_link_libraries(bbsad_nolibc INTERFACE bbsad_flags)
target_compile_options(
  bbsad_nolibc
  INTERFACE -Os
            -ffreestanding
            -fno-stack-protector
            -fno-asynchronous-unwind-tables
            -fno-unwind-tables
            -fno-exceptions
            -fno-rtti
            -fno-ident)
target_link_options(bbsad_nolibc INTERFACE -nostdlib)

# The same as a static ELF program at a fixed address, for Linux and for
# DOS, whose linker scripts lay it out: no position-independent code, which
# such a program does not need and which costs bytes; no control-flow
# landing pads (endbr64), which a compiler may put at every function by
# default, and which a program with no indirect jumps does not need; no
# build ID.
add_library(bbsad_nolibc_elf INTERFACE)
target_link_libraries(bbsad_nolibc_elf INTERFACE bbsad_nolibc)
target_compile_options(bbsad_nolibc_elf INTERFACE -fno-pic -fcf-protection=none)
target_link_options(bbsad_nolibc_elf INTERFACE -static -no-pie
                    LINKER:--build-id=none)

# bbsad_without_sections(TARGET): the ELF program TARGET, once linked, is
# its program headers and the bytes that they load, and nothing else:
# llvm-objcopy drops the section headers and their names, which no loader
# reads and which the linker has no option to leave out.
function(bbsad_without_sections target)
  find_program(LLVM_OBJCOPY NAMES llvm-objcopy llvm-objcopy-19 llvm-objcopy-18
               llvm-objcopy-17 llvm-objcopy-16 llvm-objcopy-15 llvm-objcopy-14
               REQUIRED)
  add_custom_command(
    TARGET ${target}
    POST_BUILD
    COMMAND ${LLVM_OBJCOPY} --strip-sections $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# The screen, as what a program links: banner, in code page 437;
# banner_utf8, with BBSAD_UTF8, which makes it the one that
# written_banner.h chooses; banner_utf16, what the Windows console gets,
# for the tests (the Windows program makes it at run time). Their
# sources are compiled with each program's own flags.
set(common ${bbsad_source_dir}/src/common)
add_library(bbsad_banner INTERFACE)
target_sources(bbsad_banner INTERFACE ${common}/banner.cpp)
add_library(bbsad_banner_utf8 INTERFACE)
target_sources(bbsad_banner_utf8 INTERFACE ${common}/banner_utf8.cpp)
target_compile_definitions(bbsad_banner_utf8 INTERFACE BBSAD_UTF8=1)
add_library(bbsad_banner_utf16 INTERFACE)
target_sources(bbsad_banner_utf16 INTERFACE ${common}/banner_utf16.cpp)
unset(common)

# bbsad_program(NAME ENTRY FLAGS SCREEN...): the program NAME in the top
# of the build tree, from the entry ENTRY, built with the flags library
# FLAGS, with the screen targets SCREEN... after the entry.
function(bbsad_program name entry flags)
  add_executable(${name} ${entry})
  target_link_libraries(${name} PRIVATE ${flags} ${ARGN})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                           ${CMAKE_BINARY_DIR})
endfunction()

# bbsad_check_outputs(OUTPUTS): at the end of another machine's project,
# that each file that its platform's OUTPUTS (outputs.cmake) names is a
# program of it, NAME.SUFFIX or NAME, in the top of the build tree.
function(bbsad_check_outputs outputs)
  include(${outputs})
  foreach(file IN LISTS bbsad_outputs)
    string(REGEX MATCH "^[^.]+" name ${file})
    if(NOT TARGET ${name})
      message(FATAL_ERROR "outputs.cmake names ${file}, which no target makes")
    endif()
    get_target_property(suffix ${name} SUFFIX)
    if(NOT suffix)
      set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
    endif()
    if(NOT "${name}${suffix}" STREQUAL file)
      message(FATAL_ERROR "outputs.cmake names ${file}, but ${name} makes ${name}${suffix}")
    endif()
  endforeach()
endfunction()
