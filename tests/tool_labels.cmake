# Read by CTest after the cases of bbsad_tool_tests were discovered, whose
# names it has in bbsad_tool_tests_TESTS: labels each with "tools" and
# the tools that it runs, so that ctest -L qemu (or strace, or node)
# selects them. A case of another machine's Linux program runs under
# qemu-user, one of a WASI module under Node.js; the traces use strace,
# the trace of every Linux build qemu-user as well, the count of
# instructions only the benchmark's steps, and its check qemu-user.
foreach(test IN LISTS bbsad_tool_tests_TESTS)
  if(test MATCHES "/wasi_")
    set(labels tools node)
  elseif(test MATCHES "^Trace\\.EveryLinuxBuild")
    set(labels tools strace qemu)
  elseif(test MATCHES "^Telnet\\.EveryLinuxBuild")
    set(labels tools qemu)
  elseif(test MATCHES "Instructions$")
    set(labels tools)
  elseif(test MATCHES "^Steps\\.")
    set(labels tools qemu)
  elseif(test MATCHES "^(Trace|Telnet)\\.")
    set(labels tools strace)
  else()
    set(labels tools qemu)
  endif()
  set_tests_properties("${test}" PROPERTIES LABELS "${labels}")
endforeach()
