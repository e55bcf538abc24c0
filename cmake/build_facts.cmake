# The build's facts, which the tests and the packaging take rather than
# type again, compiled from the sources and run on this machine when the
# build is configured: the screen's, bbsad_banner_length,
# bbsad_banner_utf8_length, bbsad_display_file_size and
# bbsad_display_file_rows; and the telnet server's limits,
# bbsad_telnet_hold_seconds, bbsad_telnet_linger_seconds,
# bbsad_telnet_callers, bbsad_telnet_callers_per_address,
# bbsad_telnet_most_hold_seconds and bbsad_telnet_input_bytes. A change to
# the screen or the limits configures the build again. Only a build that
# runs its own programs has them: one that is not cross-compiled.
include_guard(GLOBAL)

if(NOT CMAKE_CROSSCOMPILING)
  block(
    PROPAGATE bbsad_banner_length bbsad_banner_utf8_length
              bbsad_display_file_size bbsad_display_file_rows
              bbsad_telnet_hold_seconds bbsad_telnet_linger_seconds
              bbsad_telnet_callers bbsad_telnet_callers_per_address
              bbsad_telnet_most_hold_seconds bbsad_telnet_input_bytes)
    file(GLOB sources ${bbsad_source_dir}/src/common/*.h
         ${bbsad_source_dir}/src/asc/*.h ${bbsad_source_dir}/src/telnet/limits.h)
    set_property(
      DIRECTORY ${CMAKE_SOURCE_DIR}
      APPEND
      PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources}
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
    string(REGEX MATCHALL "[a-z0-9_]+=[0-9]+" facts "${facts}")
    foreach(fact IN LISTS facts)
      string(REPLACE "=" ";" fact ${fact})
      list(GET fact 0 name)
      list(GET fact 1 value)
      set(bbsad_${name} ${value})
    endforeach()
  endblock()
endif()
