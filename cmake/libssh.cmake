# libssh 0.10 or later (Debian's libssh-dev), which bbsad-ssh is built on,
# found for the project that includes this: bbsad_builds_ssh says whether
# it is there, and bbsad_libssh is its target, seen by every folder below
# (bbsad-ssh's and the tests'). Where the build that uses this one found
# it for this CPU (BBSAD_SSH), not finding it is an error.
find_package(libssh 0.10 CONFIG QUIET)
if(TARGET ssh::ssh)
  set(bbsad_libssh ssh::ssh)
elseif(TARGET ssh)
  set(bbsad_libssh ssh)
else()
  set(bbsad_libssh "")
endif()
if(NOT bbsad_libssh STREQUAL "")
  set(bbsad_builds_ssh ON)
elseif(BBSAD_SSH)
  message(FATAL_ERROR "bbsad-ssh: no libssh 0.10 or later for ${CMAKE_SYSTEM_PROCESSOR}, "
                      "though the build that uses this one found it")
else()
  message(STATUS "bbsad-ssh: no libssh 0.10 or later (Debian's libssh-dev), so not built")
  set(bbsad_builds_ssh OFF)
endif()
