# The build's facts, which the tests and the packaging take rather than
# type again, derived from the sources on this machine when the build is
# configured: each NAME=VALUE that cmake/build_facts.cpp prints (that file
# is the one list of them and says what each is), and telnet_port and
# ssh_port, the ports that bbsad.socket and bbsad-ssh.socket serve. Each is
# bbsad_NAME here, and bbsad_facts
# lists every NAME, which the tests' environment (BBSAD_NAME) and the
# benchmark's facts file take whole. A change to the screen, the limits or
# the socket configures the build again. Only a build that runs its own
# programs has them: one that is not cross-compiled.
include_guard(GLOBAL)

function(bbsad_read_facts)
  file(GLOB sources ${bbsad_source_dir}/src/common/*.h
       ${bbsad_source_dir}/src/asc/*.h ${bbsad_source_dir}/src/telnet/limits.h
       ${bbsad_source_dir}/src/serving/limits.h
       ${bbsad_source_dir}/src/telnet/charset.h)
  set(sockets telnet_port ${bbsad_source_dir}/src/telnet/bbsad.socket ssh_port
              ${bbsad_source_dir}/src/ssh/bbsad-ssh.socket)
  set_property(
    DIRECTORY ${CMAKE_SOURCE_DIR}
    APPEND
    PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources} ${sockets}
             ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/build_facts.cpp)
  try_run(
    ran compiled SOURCES
    ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/build_facts.cpp
    CMAKE_FLAGS
      "-DINCLUDE_DIRECTORIES=${bbsad_source_dir}/src"
    CXX_STANDARD 20
    COMPILE_OUTPUT_VARIABLE compile_output
    RUN_OUTPUT_VARIABLE output)
  if(NOT compiled OR NOT ran EQUAL 0)
    message(FATAL_ERROR "the build's facts: ${compile_output}")
  endif()
  string(REGEX MATCHALL "[a-z0-9_]+=[^\n;]*" lines "${output}")
  set(names "")
  foreach(line IN LISTS lines)
    string(FIND "${line}" "=" at)
    string(SUBSTRING "${line}" 0 ${at} name)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${line}" ${at} -1 value)
    list(APPEND names ${name})
    set(bbsad_${name} "${value}" PARENT_SCOPE)
  endforeach()
  while(sockets)
    list(POP_FRONT sockets name socket)
    file(STRINGS ${socket} port REGEX "^ListenStream=[0-9]+$")
    list(LENGTH port ports)
    if(NOT ports EQUAL 1)
      message(FATAL_ERROR "${socket}: not one ListenStream=PORT")
    endif()
    string(REPLACE "ListenStream=" "" port ${port})
    set(bbsad_${name} ${port} PARENT_SCOPE)
    list(APPEND names ${name})
  endwhile()
  set(bbsad_facts ${names} PARENT_SCOPE)
endfunction()

set(bbsad_facts "")
if(NOT CMAKE_CROSSCOMPILING)
  bbsad_read_facts()
endif()
