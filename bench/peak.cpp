// peak PROGRAM [ARGUMENT...]
//
// Runs a program and prints its own peak resident set in KiB: VmHWM from
// /proc/PID/status, read while the process is held at its exit by ptrace.
// The process is a fresh image from its execve on, so nothing of this tool
// is counted. The program's standard output goes where this tool's goes;
// the figure goes to standard error.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include "traced.h"

namespace {

long vm_hwm_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

int fail(const char *what) { return traced_failure("peak", what); }

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fputs("usage: peak PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  const pid_t pid = start_traced(argv + 1, PTRACE_O_TRACEEXIT);
  if (pid < 0) {
    std::fprintf(stderr, "peak: cannot run %s\n", argv[1]);
    return 2;
  }
  long peak = -1;
  int status = 0;
  int deliver = 0;
  for (;;) {
    ptrace(PTRACE_CONT, pid, nullptr, static_cast<long>(deliver));
    if (waitpid(pid, &status, 0) != pid) {
      return fail("waitpid");
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      break;
    }
    deliver = 0;
    if (status >> 8 == (SIGTRAP | PTRACE_EVENT_EXIT << 8)) {
      peak = vm_hwm_kib(pid); // its memory is still whole here
    } else {
      deliver = WSTOPSIG(status); // a signal of its own: pass it on
    }
  }
  if (peak < 0) {
    std::fputs("peak: no VmHWM at the program's exit\n", stderr);
    return 2;
  }
  std::fprintf(stderr, "%ld\n", peak);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
