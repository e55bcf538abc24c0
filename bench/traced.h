#pragma once

// What peak and steps share: a program started under ptrace, and the
// tool's report of a failure.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

// Prints "TOOL: WHAT: the error" and gives the status of a failure, 2.
inline int traced_failure(const char *tool, const char *what) {
  std::fprintf(stderr, "%s: %s: %s\n", tool, what, std::strerror(errno));
  return 2;
}

// Runs argv[0] with its arguments, traced with the ptrace OPTIONS, and
// returns it stopped before the first instruction of its new image, at the
// SIGTRAP that follows a traced execve; -1 when it could not be started.
// The process is a fresh image from there on, so nothing of the tool is
// in what it measures.
inline pid_t start_traced(char **argv, long options) {
  const pid_t pid = fork();
  if (pid < 0) {
    return -1;
  }
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
    return -1;
  }
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, options);
  return pid;
}
