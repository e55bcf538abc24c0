# Linux on another CPU, BBSAD_LINUX_CPU (a cpu of cpus.txt), with Debian's
# cross compiler for it, <gnu>-g++ of the CPU's line.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/cpus.cmake)
# The projects that CMake makes to try the compiler read this file too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BBSAD_LINUX_CPU)
bbsad_linux_cpu("${BBSAD_LINUX_CPU}" bbsad_target)
if(bbsad_target_cpu STREQUAL "")
  message(FATAL_ERROR "BBSAD_LINUX_CPU: no CPU '${BBSAD_LINUX_CPU}' in ${bbsad_cpus_table}")
endif()
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${bbsad_target_cpu})
set(CMAKE_CXX_COMPILER ${bbsad_target_gnu}-g++)
# Its libraries, libssh's CMake package among them, where Debian's
# multiarch puts them: /usr/lib/<gnu>/.
set(CMAKE_LIBRARY_ARCHITECTURE ${bbsad_target_gnu})
