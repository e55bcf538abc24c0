#pragma once

#include <string>
#include <vector>

#include "common/write_error.h"
#include "machine.h"

// A program that the program tests (program_test.cpp) run as a process.
struct Program {
  std::string name;
  std::vector<std::string> command; // what runs it, the program last
  // The one line a failed write prints starts with this.
  std::string message;
  bool utf8;
  // Whether it can see that standard output is closed: Node.js opens
  // /dev/null in its place before any program of its runs.
  bool sees_closed_output = true;
  // Whether it ignores every argument, as bbsad does; bbsad-telnet takes
  // options, and refuses what it does not know.
  bool ignores_arguments = true;
};

// The programs that a test program runs them on: this machine's
// (programs_here.cpp, in bbsad_tests) or the other machines', under
// qemu-user and Node.js (programs_emulated.cpp, in bbsad_tool_tests).
std::vector<Program> programs();

// The whole line that a program with no C library prints when a write
// fails.
inline const std::string nolibc_write_error =
    std::string(write_error.c, write_error.size) + "\n";

// A Linux machine's nolibc programs.
inline void add_linux_nolibc_programs(std::vector<Program> &v,
                                      const Machine &m) {
  const std::string cpu = m.name;
  v.push_back({cpu + "_bbsad", m.command("bbsad"), nolibc_write_error, false});
  v.push_back(
      {cpu + "_utf8", m.command("bbsad-utf8"), nolibc_write_error, true});
  // Not on a socket, bbsad-telnet is bbsad.
  v.push_back({cpu + "_telnet", m.command("bbsad-telnet"), nolibc_write_error,
               false, true, false});
}
