#pragma once

#include <string>
#include <vector>

// A Linux machine, this one or a linux-<cpu>: where its nolibc programs
// stand, and what runs them.
struct Machine {
  const char *name;   // its CPU, as CMake names it
  const char *runner; // the qemu-user that runs its programs, or "" for none
  const char *dir;    // where its bbsad and bbsad-utf8 stand
  unsigned elf_machine;

  std::string program(const char *file) const {
    return std::string(dir) + "/" + file;
  }
  // The command line that runs one of its programs.
  std::vector<std::string> command(const char *file) const {
    std::vector<std::string> v;
    if (*runner != '\0') {
      v.emplace_back(runner);
    }
    v.push_back(program(file));
    return v;
  }
};
