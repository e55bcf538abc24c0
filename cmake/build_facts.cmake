# The build's facts, which the tests and the packaging take rather than
# type again, compiled from the sources and run on this machine when the
# build is configured: the screen's, bbsad_banner_length,
# bbsad_banner_utf8_length, bbsad_banner_rows (the rows it draws, from its
# title to its frame's foot) and bbsad_banner_rows_above (the blank rows
# above them), bbsad_display_file_size, bbsad_display_file_rows and
# bbsad_display_file_columns; and
# the telnet server's limits, bbsad_telnet_hold_seconds,
# bbsad_telnet_linger_seconds, bbsad_telnet_callers,
# bbsad_telnet_callers_per_address, bbsad_telnet_most_hold_seconds,
# bbsad_telnet_input_bytes, bbsad_telnet_most_listeners and
# bbsad_telnet_log_lines_per_second; what it sends a caller besides the
# screen, bbsad_telnet_question (the question to the terminal) and
# bbsad_telnet_redraw (what the redraw sends before the screen), each
# byte as \xHH; and bbsad_telnet_port, the port that
# bbsad.socket serves. A change to the screen, the limits or the socket
# configures the build again; and bbsad_write_error, what every program
# prints when the screen could not be written (without its line end).
# Only a build that runs its own programs has them: one that is not
# cross-compiled.
include_guard(GLOBAL)

if(NOT CMAKE_CROSSCOMPILING)
  block(
    PROPAGATE bbsad_banner_length bbsad_banner_utf8_length bbsad_banner_rows
              bbsad_banner_rows_above bbsad_display_file_size
              bbsad_display_file_rows bbsad_display_file_columns
              bbsad_telnet_port bbsad_write_error
              bbsad_telnet_hold_seconds bbsad_telnet_linger_seconds
              bbsad_telnet_callers bbsad_telnet_callers_per_address
              bbsad_telnet_most_hold_seconds bbsad_telnet_input_bytes
              bbsad_telnet_most_listeners bbsad_telnet_log_lines_per_second
              bbsad_telnet_question bbsad_telnet_redraw)
    file(GLOB sources ${bbsad_source_dir}/src/common/*.h
         ${bbsad_source_dir}/src/asc/*.h ${bbsad_source_dir}/src/telnet/limits.h
         ${bbsad_source_dir}/src/telnet/charset.h)
    set(socket ${bbsad_source_dir}/src/telnet/bbsad.socket)
    set_property(
      DIRECTORY ${CMAKE_SOURCE_DIR}
      APPEND
      PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources} ${socket}
               ${CMAKE_CURRENT_LIST_DIR}/build_facts.cpp)
    try_run(
      ran compiled SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/build_facts.cpp
      CMAKE_FLAGS
        "-DINCLUDE_DIRECTORIES=${bbsad_source_dir}/src;${bbsad_source_dir}/src/common"
      CXX_STANDARD 20
      COMPILE_OUTPUT_VARIABLE compile_output
      RUN_OUTPUT_VARIABLE facts)
    if(NOT compiled OR NOT ran EQUAL 0)
      message(FATAL_ERROR "the build's facts: ${compile_output}")
    endif()
    string(REGEX MATCHALL "[a-z0-9_]+=[^\n;]*" facts "${facts}")
    foreach(fact IN LISTS facts)
      string(FIND "${fact}" "=" at)
      string(SUBSTRING "${fact}" 0 ${at} name)
      math(EXPR at "${at} + 1")
      string(SUBSTRING "${fact}" ${at} -1 value)
      set(bbsad_${name} "${value}")
    endforeach()
    file(STRINGS ${socket} port REGEX "^ListenStream=[0-9]+$")
    list(LENGTH port ports)
    if(NOT ports EQUAL 1)
      message(FATAL_ERROR "${socket}: not one ListenStream=PORT")
    endif()
    string(REPLACE "ListenStream=" "" bbsad_telnet_port ${port})
  endblock()
endif()
