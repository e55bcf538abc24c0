/*
 * Starts programs as real child processes and gathers what they write and how they end. For run(),
 * the pipes and argument arrays are made first, the child moves its ends onto descriptors 0 to 2
 * and execs, and the parent reads both outputs together until both end or the deadline passes,
 * then reaps the child. on_a_socket() instead hands back a child still running, with a descriptor
 * that read_for() can read, and leaves the closing and the waiting to its caller.
 */
#include "process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr auto deadline = std::chrono::seconds(20);

// The result borrows the strings' storage, so V must stay alive and unchanged until the exec. The
// null at the end is what execve stops at: two strings give three entries.
std::vector<char *> pointers(const std::vector<std::string> &v) {
  std::vector<char *> p;
  p.reserve(v.size() + 1);
  for (const auto &s : v) {
    p.push_back(const_cast<char *>(s.c_str()));
  }
  p.push_back(nullptr);
  return p;
}

// Reads errno, so it has to follow the failed call directly.
void check(bool ok, const char *what) {
  if (!ok) {
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
  }
}

} // namespace

Result run(const Spawn &spawn) {
  int out[2], err[2], in[2];
  // Close-on-exec keeps the spare ends out of the program. dup2's copies lack the flag, so 0, 1
  // and 2 survive the exec. A child that kept in[1] would never see its own input end.
  check(pipe2(out, O_CLOEXEC) == 0, "pipe");
  check(pipe2(err, O_CLOEXEC) == 0, "pipe");
  check(pipe2(in, O_CLOEXEC) == 0, "pipe");
  int file = -1;
  if (spawn.out == Output::file) {
    file = open(spawn.out_path.c_str(),
                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check(file >= 0, spawn.out_path.c_str());
  }
  // Built before the fork, because allocating memory is not async-signal-safe.
  auto argv = pointers(spawn.argv);
  auto env = pointers(spawn.env);

  pid_t pid = fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    // Only async-signal-safe calls from here to execve.
    switch (spawn.in) {
    case Input::null:
      dup2(open("/dev/null", O_RDONLY | O_CLOEXEC), 0);
      break;
    case Input::closed:
      close(0);
      break;
    case Input::silent_pipe:
    case Input::text:
      dup2(in[0], 0);
      break;
    }
    switch (spawn.out) {
    case Output::pipe:
      dup2(out[1], 1);
      break;
    case Output::closed:
      close(1);
      break;
    case Output::file:
      dup2(file, 1);
      break;
    }
    dup2(err[1], 2);
    if (spawn.file_size_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(spawn.file_size_limit),
                   static_cast<rlim_t>(spawn.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // By default SIGXFSZ kills the writer. Ignored, which lasts across execve, it lets the write
    // past the limit fail with EFBIG instead.
    if (spawn.ignore_file_size_signal || spawn.file_size_limit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
    }
    execve(argv[0], argv.data(), env.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent. A failed exec thus
    // shows as status 127.
    _exit(127);
  }
  // While the parent held these write ends, its reads would never come to an end and each run
  // would last until the deadline.
  close(out[1]);
  close(err[1]);
  close(in[0]);
  if (file >= 0) {
    close(file);
  }

  if (spawn.in == Input::text) {
    // Nothing reads the child's output yet and the deadline has not begun, hence the limit on the
    // input's size.
    check(write(in[1], spawn.input.data(), spawn.input.size()) ==
              static_cast<ssize_t>(spawn.input.size()),
          "write");
    close(in[1]);
    in[1] = -1;
  }
  // Otherwise in[1] stays open until the child has ended: a pipe that never
  // delivers.
  Result r;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  auto until = std::chrono::steady_clock::now() + deadline;
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.hung = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      check(false, "poll");
    }
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not POLLIN alone: a pipe whose writers have gone may report only
      // POLLHUP, and the read then gives 0.
      if (fds[i].fd >= 0 && fds[i].revents != 0) {
        char buf[65536];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<size_t>(n));
        } else {
          close(fds[i].fd);
          // poll skips a negative descriptor and clears its revents.
          fds[i].fd = -1;
          --open_fds;
        }
      }
    }
  }
  for (auto &f : fds) {
    if (f.fd >= 0) {
      close(f.fd);
    }
  }
  int status = 0;
  check(waitpid(pid, &status, 0) == pid, "waitpid");
  if (in[1] >= 0) {
    close(in[1]);
  }
  // A child killed at the deadline has hung true, signal SIGKILL and status still -1.
  if (WIFEXITED(status)) {
    r.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
  return r;
}

std::string temp_path(const std::string &name) {
  return (std::filesystem::temp_directory_path() /
          ("bbsad-test-" + std::to_string(getpid()) + "-" + name))
      .string();
}

// A file that is missing gives "", the same as an empty one.
std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

long ms_since(std::chrono::steady_clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - t)
          .count());
}

// SIZE counts what INTO already holds: with 10 bytes there and a SIZE of 10, nothing is read and
// the result is false.
bool read_for(int fd, std::string &into, int ms, size_t size) {
  char buf[4096];
  const auto start = std::chrono::steady_clock::now();
  while (into.size() < size && ms_since(start) < ms) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) {
      break;
    }
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
      return n == 0;
    }
    into.append(buf, static_cast<size_t>(n));
  }
  return false;
}

// If only the fork fails, the pid is -1 but the second value is still an open socket for the
// caller to close.
std::pair<pid_t, int> on_a_socket(const std::vector<std::string> &command) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
    return {-1, -1};
  }
  auto argv = pointers(command);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(sv[1], 0);
    dup2(sv[1], 1);
    // This descriptor would outlive the exec, and the program could then not see the caller hang
    // up.
    close(sv[0]);
    close(sv[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(sv[1]);
  return {pid, sv[0]};
}
