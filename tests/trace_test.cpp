#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "common/banner.h"
#include "common/banner_utf8.h"
#include "common/write_error.h"
#include "machines.h"
#include "process.h"
#include "strace.h"

namespace {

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

} // namespace
