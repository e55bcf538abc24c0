#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "banner.h"
#include "banner_utf8.h"
#include "machines.h"
#include "process.h"
#include "write_error.h"

namespace {

// What bbsad-telnet sends first: the screen, then IAC WILL ECHO and IAC
// WILL SUPPRESS-GO-AHEAD.
const std::string greeting =
    std::string(banner.c, banner_length) + "\xff\xfb\x01\xff\xfb\x03";

// One system call: its name, its first and last arguments, what it
// returned, and the line that recorded it.
struct Call {
  std::string name, first, last, result, line;
};

// "write(1, "..."..., 42) = 42" as strace writes it, or
// "write(1,0x4000b0,42) = 42" as qemu-user does, and "exit(0)" with or
// without "= ?": the name, the first argument up to the first ",", the
// last one after the last ",", and what follows "= ".
Call parse(const std::string &line) {
  static const std::regex returned(R"(^(\w+)\((.*)\)\s*= (.*)$)");
  static const std::regex ended(R"(^(\w+)\((.*)\)$)");
  Call c;
  c.line = line;
  std::smatch m;
  if (!std::regex_match(line, m, returned) &&
      !std::regex_match(line, m, ended)) {
    c.name = line;
    return c;
  }
  c.name = m[1];
  const std::string args = m[2];
  c.first = args.substr(0, args.find(','));
  const size_t comma = args.rfind(',');
  c.last = args.substr(comma == std::string::npos ? 0 : comma + 1);
  c.last.erase(0, c.last.find_first_not_of(' '));
  if (m.size() > 3) {
    c.result = m[3];
  }
  return c;
}

// The system calls after the execve in a log of strace's, which is removed.
std::vector<Call> traced(const std::string &log) {
  std::vector<Call> calls;
  std::istringstream lines(read_file(log));
  std::filesystem::remove(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0) {
      continue;
    }
    Call c = parse(line);
    if (c.name == "execve") {
      calls.clear();
    } else {
      calls.push_back(c);
    }
  }
  return calls;
}

// The system calls a program makes after its execve, as strace records
// them. A file size limit is set by prlimit(1), which then runs the program,
// so that it does not bind strace's own log.
std::vector<Call> strace(const std::string &program, long file_size_limit = -1,
                         const std::string &out_path = "") {
  const auto log = temp_path("trace");
  Spawn s;
  s.argv = {STRACE_PATH, "-qq", "-o", log, "--"};
  if (file_size_limit >= 0) {
    s.argv.insert(
        s.argv.end(),
        {"prlimit", "--fsize=" + std::to_string(file_size_limit), "--"});
  }
  s.argv.push_back(program);
  s.ignore_file_size_signal = true;
  s.env = {"PATH=/usr/bin:/bin"};
  if (!out_path.empty()) {
    s.out = Output::file;
    s.out_path = out_path;
  }
  Result r = run(s);
  EXPECT_FALSE(r.hung);
  std::vector<Call> calls = traced(log);
  EXPECT_FALSE(calls.empty()) << "strace recorded nothing: " << r.err;
  return calls;
}

// qemu-user's own record of the calls a program of another machine makes:
// one line a call, "PID name(arguments) = result".
std::vector<Call> qemu_strace(const Machine &m, const char *file) {
  Spawn s;
  s.argv = {m.runner, "-strace", m.program(file)};
  s.env = {"PATH=/usr/bin:/bin"};
  Result r = run(s);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Call> calls;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    calls.push_back(parse(line.substr(line.find(' ') + 1)));
  }
  return calls;
}

// The calls of one Linux build's program: this machine's by strace, the
// others' by qemu-user.
std::vector<Call> trace(const Machine &m, const char *file) {
  return *m.runner == '\0' ? strace(m.program(file)) : qemu_strace(m, file);
}

std::string names(const std::vector<Call> &calls) {
  std::string s;
  for (const auto &c : calls) {
    s += c.name + " ";
  }
  return s;
}

TEST(Trace, EveryLinuxBuildWritesOnceThenExits) {
  const std::pair<const char *, unsigned> builds[] = {
      {"bbsad", banner_length},
      {"bbsad-utf8", banner_utf8_length},
  };
  for (const Machine &m : machines) {
    for (const auto &[file, length] : builds) {
      SCOPED_TRACE(m.program(file));
      auto calls = trace(m, file);
      ASSERT_EQ(names(calls), "write exit ");
      EXPECT_EQ(calls[0].first, "1") << calls[0].line;
      EXPECT_EQ(calls[0].last, std::to_string(length)) << calls[0].line;
      EXPECT_EQ(calls[0].result, std::to_string(length)) << calls[0].line;
      EXPECT_EQ(calls[1].first, "0") << calls[1].line;
    }
  }
}

#ifdef BBSAD_PATH
// A write taken in part is followed by one for the rest, from where the
// first stopped.
TEST(Trace, NolibcBuildWritesOnFromWhereItStopped) {
  const auto out = temp_path("partial");
  auto calls = strace(BBSAD_PATH, 100, out);
  std::filesystem::remove(out);
  ASSERT_EQ(names(calls), "write write write exit ");
  EXPECT_EQ(calls[0].last, std::to_string(banner_length)) << calls[0].line;
  EXPECT_EQ(calls[0].result, "100") << calls[0].line;
  EXPECT_EQ(calls[1].last, std::to_string(banner_length - 100))
      << calls[1].line;
  EXPECT_EQ(calls[1].result.rfind("-1 EFBIG", 0), 0u) << calls[1].line;
  const std::string error(write_error.c, write_error.size);
  EXPECT_EQ(calls[2].line.rfind("write(2, \"" + error + "\\n\", " +
                                    std::to_string(error.size() + 1) + ")",
                                0),
            0u)
      << calls[2].line;
  EXPECT_EQ(calls[3].first, "1") << calls[3].line;
}

// The instructions that bbsad executes in user mode, single-stepped by
// the benchmark's steps; -1 when it printed no count. Standard output is
// OUT_PATH, or a pipe.
long steps(const std::string &out_path = "") {
  Spawn s;
  s.argv = {STEPS_PATH, BBSAD_PATH};
  s.env = {"PATH=/usr/bin:/bin"};
  if (!out_path.empty()) {
    s.out = Output::file;
    s.out_path = out_path;
  }
  const Result r = run(s);
  std::smatch m;
  const std::regex count(R"((?:^|\n)(\d+)\n$)");
  if (!std::regex_search(r.err, m, count)) {
    ADD_FAILURE() << "steps printed no count: " << r.err;
    return -1;
  }
  return std::stol(m[1]);
}

TEST(Trace, NolibcBuildRunsWithinItsBudgetOfInstructions) {
  EXPECT_LE(steps(), BBSAD_BUDGET_INSTRUCTIONS);
}

// The same program run by qemu-user for this machine's CPU, one
// instruction a block and each block logged as it runs: the count of an
// emulator, which steps must give exactly, on the way that writes the
// screen and on the one whose write fails.
long emulated(const std::string &out_path) {
  const auto log = temp_path("executed");
  Result r;
  for (const std::string one_a_block : {"one-insn-per-tb", "singlestep"}) {
    Spawn s;
    s.argv = {
        QEMU_HOST_PATH, "-" + one_a_block, "-d", "nochain,exec", "-D", log,
        BBSAD_PATH};
    s.env = {"PATH=/usr/bin:/bin"};
    s.out = Output::file;
    s.out_path = out_path;
    r = run(s);
    if (r.err.find("unknown option '" + one_a_block) == std::string::npos) {
      break; // an older qemu-user knows only the second name
    }
  }
  std::istringstream lines(read_file(log));
  std::filesystem::remove(log);
  long n = 0;
  for (std::string line; std::getline(lines, line);) {
    n += line.rfind("Trace ", 0) == 0;
  }
  EXPECT_GT(n, 0) << r.err;
  return n;
}

TEST(Steps, CountTheInstructionsThatQemuRuns) {
  const auto out = temp_path("out");
  for (const std::string &to : {out, std::string("/dev/full")}) {
    SCOPED_TRACE(to);
    EXPECT_EQ(steps(to), emulated(to));
  }
  std::filesystem::remove(out);
}
#endif

TEST(Trace, PosixBuildWritesOnce) {
  std::vector<Call> writes;
  for (const auto &c : strace(BBSAD_POSIX_PATH)) {
    if (c.name.find("write") != std::string::npos) {
      writes.push_back(c);
    }
  }
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].first, "1") << writes[0].line;
  EXPECT_EQ(writes[0].last, std::to_string(banner_length)) << writes[0].line;
  EXPECT_EQ(writes[0].result, std::to_string(banner_length)) << writes[0].line;
}

// bbsad-telnet with one end of a socket pair as its standard input and
// output, as inetd starts it, and the test as the caller at the other end:
// it must be shown the screen and the offer to echo and to suppress
// go-ahead, and then nothing while the line is held; after a telnet
// negotiation and a key, the end of the data, while the program is still
// there to throw away what the caller sends; when the caller closes, the
// program ends with status 0.
struct Served {
  std::string received;
  bool held = false, ended_with_eof = false, still_there_after_eof = false;
  int status = -1;
  long ms_to_eof = -1, ms_after_close = -1;
};

long ms_since(std::chrono::steady_clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - t)
          .count());
}

// Reads what comes within MS milliseconds, up to SIZE bytes in all; true
// at the end of the data.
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

// COMMAND started with one end of a socket pair as its standard input
// and output: its process, and the other end; a pid of -1 when it could
// not be.
std::pair<pid_t, int> on_a_socket(const std::vector<std::string> &command) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
    return {-1, -1};
  }
  std::vector<char *> argv;
  argv.reserve(command.size() + 1);
  for (const auto &a : command) {
    argv.push_back(const_cast<char *>(a.c_str()));
  }
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(sv[1], 0);
    dup2(sv[1], 1);
    close(sv[0]);
    close(sv[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(sv[1]);
  return {pid, sv[0]};
}

Served serve(const std::vector<std::string> &command) {
  Served s;
  const auto [pid, fd] = on_a_socket(command);
  if (pid < 0) {
    ADD_FAILURE() << "socketpair";
    return s;
  }
  const bool early_end = read_for(fd, s.received, 10000, greeting.size());
  std::string more;
  s.held = !early_end && !read_for(fd, more, 500, 1) && more.empty();
  // What a telnet client sends first, then a key.
  const std::string negotiation("\xff\xfd\x01\xff\xfb\x1f hello", 10);
  send(fd, negotiation.data(), negotiation.size(), MSG_NOSIGNAL);
  const auto key = std::chrono::steady_clock::now();
  s.ended_with_eof = read_for(fd, more, 5000, 1) && more.empty();
  s.ms_to_eof = ms_since(key);
  s.still_there_after_eof =
      send(fd, negotiation.data(), negotiation.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(negotiation.size());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  s.still_there_after_eof =
      s.still_there_after_eof && waitpid(pid, nullptr, WNOHANG) == 0;
  const auto closed = std::chrono::steady_clock::now();
  close(fd);
  for (int i = 0; i < 1000 && waitpid(pid, &s.status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (waitpid(pid, nullptr, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  s.ms_after_close = ms_since(closed);
  return s;
}

TEST(Telnet, EveryLinuxBuildHoldsTheLineUntilAKey) {
  for (const Machine &m : machines) {
    SCOPED_TRACE(m.program("bbsad-telnet"));
    const Served s = serve(m.command("bbsad-telnet"));
    EXPECT_EQ(s.received, greeting);
    EXPECT_TRUE(s.held) << "the line was not held after the screen";
    EXPECT_TRUE(s.ended_with_eof) << "no end of data after the key";
    EXPECT_LT(s.ms_to_eof, 1000) << "the end came long after the key";
    EXPECT_TRUE(s.still_there_after_eof)
        << "ended without reading what the caller sent";
    EXPECT_TRUE(WIFEXITED(s.status) && WEXITSTATUS(s.status) == 0)
        << "status " << s.status;
    EXPECT_LT(s.ms_after_close, 2000) << "did not end when the caller closed";
  }
}

#ifdef BBSAD_PATH
// Only the calls that it needs: on a pipe, the screen, once sendmsg has
// said that it is no socket, the exit; on a socket, the screen, then the
// clock and the waits and reads of the line until the caller closes.
TEST(Telnet, MakesOnlyTheCallsItNeeds) {
  const std::string telnet =
      std::filesystem::path(BBSAD_PATH).parent_path() / "bbsad-telnet";
  EXPECT_EQ(names(strace(telnet)), "clock_gettime sendmsg write exit ");

  const auto log = temp_path("telnet-trace");
  serve({STRACE_PATH, "-qq", "-o", log, "--", telnet});
  const std::string n = names(traced(log));
  EXPECT_TRUE(
      std::regex_match(n, std::regex("clock_gettime sendmsg clock_gettime "
                                     "(ppoll clock_gettime (read )?)+shutdown "
                                     "(ppoll clock_gettime read )+exit ")))
      << n;
}

// A caller that sends telnet commands without end, never a key, and never
// stops: it is read no more than the input limit allows, in a few reads,
// then held back by the connection's flow control until the deadline, and
// let go then; the program's calls stay few, however much was sent.
TEST(Telnet, AFlooderCostsAFewCallsAndIsLetGoByTheDeadline) {
  const std::string telnet =
      std::filesystem::path(BBSAD_PATH).parent_path() / "bbsad-telnet";
  const auto log = temp_path("flood-trace");
  const auto [pid, fd] =
      on_a_socket({STRACE_PATH, "-qq", "-o", log, "--", telnet, "--hold", "1"});
  ASSERT_GE(pid, 0);
  std::string nops; // IAC NOP, over and over
  for (int i = 0; i < 2048; ++i) {
    nops += "\xff\xf1";
  }
  const auto start = std::chrono::steady_clock::now();
  long sent = 0, let_go_ms = -1;
  std::string received;
  char buf[4096];
  while (ms_since(start) < 20000) {
    pollfd p[2] = {{fd, POLLIN, 0}, {fd, POLLOUT, 0}};
    poll(p, 2, 100);
    if ((p[0].revents & POLLIN) != 0) {
      const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        received.append(buf, static_cast<size_t>(n));
      }
    }
    const ssize_t n =
        send(fd, nops.data(), nops.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += n;
    } else if (n < 0 && errno != EAGAIN) {
      let_go_ms = ms_since(start);
      break;
    }
  }
  close(fd);
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_EQ(received, greeting);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The hold of 1 second ends at the input limit, and the deadline comes
  // 5 seconds after the hold would have.
  EXPECT_GT(let_go_ms, 0) << "never let go";
  EXPECT_LT(let_go_ms, 8000);
  const auto calls = traced(log);
  EXPECT_LT(calls.size(), 30u) << names(calls) << " for " << sent << " bytes";
}
#endif

} // namespace
