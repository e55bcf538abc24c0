#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "machines.h"
#include "process.h"

namespace {

struct Call {
  std::string name;
  std::string line;
};

// The system calls a program makes from its execve on, as strace records
// them. A file size limit is set by prlimit(1), which then runs the program,
// so that it does not bind strace's own log.
std::vector<Call> trace(const std::string &program, long file_size_limit = -1,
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
  std::vector<Call> calls;
  std::istringstream lines(read_file(log));
  std::filesystem::remove(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0) {
      continue;
    }
    std::string name = line.substr(0, line.find('('));
    if (name == "execve") {
      calls.clear();
    }
    calls.push_back({name, line});
  }
  EXPECT_FALSE(calls.empty()) << "strace recorded nothing: " << r.err;
  return calls;
}

std::string names(const std::vector<Call> &calls) {
  std::string s;
  for (const auto &c : calls) {
    s += c.name + " ";
  }
  return s;
}

bool ends_with(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() &&
         s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

#ifdef BBSAD_PATH
TEST(Trace, NoRuntimeBuildsWriteOnceThenExit) {
  const std::pair<const char *, const char *> builds[] = {
      {BBSAD_PATH, ", 807) = 807"},
      {BBSAD_UTF8_PATH, ", 1123) = 1123"},
  };
  for (const auto &[path, written] : builds) {
    SCOPED_TRACE(path);
    auto calls = trace(path);
    ASSERT_EQ(names(calls), "execve write exit ");
    EXPECT_EQ(calls[1].line.rfind("write(1, ", 0), 0u) << calls[1].line;
    EXPECT_TRUE(ends_with(calls[1].line, written)) << calls[1].line;
    EXPECT_EQ(calls[2].line.rfind("exit(0)", 0), 0u) << calls[2].line;
  }
}

// A write taken in part is followed by one for the rest, from where the
// first stopped.
TEST(Trace, NoRuntimeBuildWritesOnFromWhereItStopped) {
  const auto out = temp_path("partial");
  auto calls = trace(BBSAD_PATH, 100, out);
  std::filesystem::remove(out);
  ASSERT_EQ(names(calls), "execve write write write exit ");
  EXPECT_TRUE(ends_with(calls[1].line, ", 807) = 100")) << calls[1].line;
  EXPECT_NE(calls[2].line.find(", 707) = -1 EFBIG"), std::string::npos)
      << calls[2].line;
  EXPECT_EQ(calls[3].line.rfind("write(2, \"bbsad: write error\\n\", 19)", 0),
            0u)
      << calls[3].line;
  EXPECT_EQ(calls[4].line.rfind("exit(1)", 0), 0u) << calls[4].line;
}
#endif

// qemu-user's own record of the calls a program of another machine makes:
// one line a call, "PID name(arguments) = result".
std::vector<std::string> emulated_calls(const Machine &m, const char *file) {
  Spawn s;
  s.argv = {m.runner, "-strace", m.program(file)};
  s.env = {"PATH=/usr/bin:/bin"};
  Result r = run(s);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> calls;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    calls.push_back(line.substr(line.find(' ') + 1));
  }
  return calls;
}

TEST(Trace, OtherMachinesWriteOnceThenExit) {
  const std::pair<const char *, const char *> builds[] = {
      {"bbsad", ",807) = 807"},
      {"bbsad-utf8", ",1123) = 1123"},
  };
  for (const Machine &m : machines) {
    if (*m.runner == '\0') {
      continue;
    }
    for (const auto &[file, written] : builds) {
      SCOPED_TRACE(m.program(file));
      auto calls = emulated_calls(m, file);
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_EQ(calls[0].rfind("write(1,", 0), 0u) << calls[0];
      EXPECT_TRUE(ends_with(calls[0], written)) << calls[0];
      EXPECT_EQ(calls[1], "exit(0)");
    }
  }
}

TEST(Trace, PortableBuildWritesOnce) {
  auto calls = trace(BBSAD_POSIX_PATH);
  std::vector<Call> writes;
  for (const auto &c : calls) {
    if (c.name.find("write") != std::string::npos) {
      writes.push_back(c);
    }
  }
  ASSERT_EQ(writes.size(), 1u) << names(calls);
  EXPECT_EQ(writes[0].line.rfind("write(1, ", 0), 0u) << writes[0].line;
  EXPECT_TRUE(ends_with(writes[0].line, ", 807) = 807")) << writes[0].line;
}

} // namespace
