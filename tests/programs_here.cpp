// This machine's programs, for the program tests: each Linux nolibc
// program, then the C-library build; where this machine has no Linux
// nolibc programs, bbsad-utf8 is built on the C library as well.

#include "machines.h"
#include "programs.h"

std::vector<Program> programs() {
  const std::string libc = std::string(write_error.c, write_error.size);
  std::vector<Program> v;
  for (const Machine &m : machines) {
    if (*m.runner == '\0') {
      add_linux_nolibc_programs(v, m);
    }
  }
#ifndef BBSAD_PATH
  v.push_back({"utf8", {BBSAD_UTF8_PATH}, libc, true});
#endif
  v.push_back({"posix", {BBSAD_POSIX_PATH}, libc, false});
  return v;
}
