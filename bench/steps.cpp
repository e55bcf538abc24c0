// steps PROGRAM [ARGUMENT...]
//
// Runs a program and prints how many instructions it executed in user
// mode: it single-steps the process with ptrace from the first
// instruction of its execve to its exit, and counts the steps. The exit's
// own system call is the last one counted. The dynamic loader and the C
// library count, where the program has them; the kernel's work does not.
// A string instruction with a repeat prefix counts once for each round.
// The program's standard output goes where this tool's goes; the count
// goes to standard error.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include "traced.h"

namespace {

int fail(const char *what) { return traced_failure("steps", what); }

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fputs("usage: steps PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  const pid_t pid = start_traced(argv + 1, PTRACE_O_EXITKILL);
  if (pid < 0) {
    std::fprintf(stderr, "steps: cannot run %s\n", argv[1]);
    return 2;
  }
  int status = 0;
  unsigned long long steps = 0;
  int deliver = 0;
  for (;;) {
    if (ptrace(PTRACE_SINGLESTEP, pid, nullptr, static_cast<long>(deliver)) !=
        0) {
      return fail("single-step");
    }
    if (waitpid(pid, &status, 0) != pid) {
      return fail("waitpid");
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      ++steps; // the instruction that ended it
      break;
    }
    deliver = 0;
    if (WSTOPSIG(status) == SIGTRAP) {
      ++steps;
    } else {
      deliver = WSTOPSIG(status); // a signal of its own: pass it on
    }
  }
  std::fprintf(stderr, "%llu\n", steps);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
