# The machines that bbsad is built for. A machine is a platform and a CPU
# that one build is for: this machine, which builds the programs it can
# run, and the others of BBSAD_MACHINES, each built by a CMake project of
# its own in build/<machine>/: linux-<cpu>, windows and wasi.
include_guard(GLOBAL)
include(ExternalProject)

include(cpus) # bbsad_linux_cpu, a CPU's names, from src/linux/cpus.txt

# Whether this machine can build the Linux nolibc programs: Linux, GCC,
# and a CPU of src/linux/cpus.txt.
bbsad_linux_cpu("${CMAKE_SYSTEM_PROCESSOR}" bbsad_host)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux"
   AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND NOT bbsad_host_deb STREQUAL "")
  set(bbsad_can_linux_nolibc ON)
else()
  set(bbsad_can_linux_nolibc OFF)
endif()
# DOS needs the same, with the machine's own g++ on x86, for -m16.
if(bbsad_can_linux_nolibc
   AND bbsad_host_cpu STREQUAL "x86_64"
   AND NOT CMAKE_CROSSCOMPILING)
  set(bbsad_can_dos ON)
else()
  set(bbsad_can_dos OFF)
endif()

# bbsad_machine_outputs(MACHINE OUT): the files in build/<MACHINE>/ that
# this build uses, as its platform's folder says in its outputs.cmake.
function(bbsad_machine_outputs machine out)
  string(REGEX REPLACE "-.*" "" platform ${machine})
  if(NOT machine MATCHES "^(linux-.+|windows|wasi)$")
    message(FATAL_ERROR "BBSAD_MACHINES: no machine ${machine} "
                        "(linux-<cpu>, windows or wasi)")
  endif()
  include(${bbsad_source_dir}/src/${platform}/outputs.cmake)
  set(files ${bbsad_outputs})
  list(TRANSFORM files PREPEND ${CMAKE_BINARY_DIR}/${machine}/)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# bbsad_add_machine(MACHINE): the target MACHINE, which configures and
# builds src/CMakeLists.txt, the project of its platform's programs, for it
# in build/<MACHINE>/ with its platform's toolchain file,
# src/<platform>/toolchain.cmake; a Linux machine's is told its CPU,
# BBSAD_LINUX_CPU.
function(bbsad_add_machine machine)
  set(toolchain_args "")
  set(ssh OFF)
  if(machine MATCHES "^([a-z0-9]+)-(.+)$")
    set(platform ${CMAKE_MATCH_1})
    set(cpu ${CMAKE_MATCH_2})
    bbsad_linux_cpu(${cpu} this)
    if(NOT platform STREQUAL "linux" OR NOT this_cpu STREQUAL cpu)
      bbsad_linux_cpus(cpus)
      list(JOIN cpus ", " cpus)
      message(FATAL_ERROR "BBSAD_MACHINES: no machine ${machine} "
                          "(linux-<cpu> of src/linux/cpus.txt: ${cpus})")
    endif()
    bbsad_linux_ssh(${cpu} ${bbsad_builds_ssh} ssh)
    if(NOT ssh)
      message(STATUS "bbsad-ssh for ${cpu}: not built, this machine has no libssh-dev:${this_deb} "
                     "(script/bootstrap multiarch installs it where Debian's archive has "
                     "${this_deb} for this release)")
    endif()
    list(APPEND toolchain_args -DBBSAD_LINUX_CPU=${cpu} -DBBSAD_SSH=${ssh})
  else()
    set(platform ${machine})
  endif()
  set(toolchain src/${platform}/toolchain.cmake)
  set(BBSAD_SSH ${ssh}) # for outputs.cmake
  bbsad_machine_outputs(${machine} outputs)
  if(NOT EXISTS ${bbsad_source_dir}/${toolchain})
    message(FATAL_ERROR "BBSAD_MACHINES: no toolchain file ${toolchain}")
  endif()
  ExternalProject_Add(
    ${machine}
    SOURCE_DIR ${bbsad_source_dir}/src
    BINARY_DIR ${CMAKE_BINARY_DIR}/${machine}
    PREFIX ${CMAKE_BINARY_DIR}/external/${machine}
    CMAKE_ARGS -DBBSAD_PLATFORM=${platform}
               -DCMAKE_TOOLCHAIN_FILE=${bbsad_source_dir}/${toolchain}
               ${toolchain_args}
               -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
               -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${outputs}
    INSTALL_COMMAND "")
endfunction()

# bbsad_linux_builds(HERE OUT): the CPUs whose Linux nolibc programs this
# build makes, this machine's first where HERE (whether this build makes
# its own); bbsad_linux_build_dir(CPU HERE OUT), where they stand.
function(bbsad_linux_builds here out)
  set(cpus "")
  if(here)
    list(APPEND cpus ${CMAKE_SYSTEM_PROCESSOR})
  endif()
  foreach(machine IN LISTS BBSAD_MACHINES)
    if(machine MATCHES "^linux-(.+)$")
      list(APPEND cpus ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} "${cpus}" PARENT_SCOPE)
endfunction()
function(bbsad_linux_build_dir cpu here out)
  if(here AND cpu STREQUAL CMAKE_SYSTEM_PROCESSOR)
    set(${out} ${CMAKE_BINARY_DIR} PARENT_SCOPE)
  else()
    set(${out} ${CMAKE_BINARY_DIR}/linux-${cpu} PARENT_SCOPE)
  endif()
endfunction()

# bbsad_linux_ssh(CPU HERE OUT): whether the Linux build of CPU makes
# bbsad-ssh too: this machine's where HERE (whether this build makes its
# own, bbsad_builds_ssh); another CPU's where this machine has that CPU's
# libssh in Debian's multiarch folders, /usr/lib/<gnu>/ (libssh-dev:<deb>,
# which script/bootstrap multiarch installs), which its cross compiler
# searches.
function(bbsad_linux_ssh cpu here out)
  bbsad_linux_cpu(${cpu} this)
  if(this_cpu STREQUAL bbsad_host_cpu AND NOT CMAKE_CROSSCOMPILING)
    set(${out} ${here} PARENT_SCOPE)
    return()
  endif()
  set(found OFF)
  foreach(prefix IN LISTS CMAKE_SYSTEM_PREFIX_PATH)
    if(EXISTS ${prefix}/lib/${this_gnu}/cmake/libssh/libssh-config.cmake)
      set(found ON)
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
