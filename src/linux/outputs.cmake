# What a Linux machine's build makes in its folder, for the build that
# uses it (bbsad_machine_outputs); bbsad_check_outputs checks the targets.
# bbsad-ssh where BBSAD_SSH says that it is built; vdso-clock, for the
# tests.
set(bbsad_outputs bbsad bbsad-utf8 bbsad-telnet vdso-clock)
if(BBSAD_SSH)
  list(APPEND bbsad_outputs bbsad-ssh)
endif()
