#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "common/banner.h"
#include "process.h"
#include "programs.h"

std::ostream &operator<<(std::ostream &os, const Program &p) {
  return os << p.name;
}

namespace {

const std::string screen(banner.c, banner_length);

// What iconv(1) makes of the code-page-437 program's output.
const std::string &utf8_screen() {
  static const std::string s = [] {
    Spawn cp437;
    cp437.argv = {BBSAD_REFERENCE_PATH};
    Spawn iconv;
    iconv.argv = {ICONV_PATH, "-f", "CP437", "-t", "UTF-8"};
    iconv.in = Input::text;
    iconv.input = run(cp437).out;
    return run(iconv).out;
  }();
  return s;
}

const std::string &expected(const Program &p) {
  return p.utf8 ? utf8_screen() : screen;
}

class ProgramTest : public ::testing::TestWithParam<Program> {
protected:
  Spawn spawn(std::vector<std::string> args = {}) const {
    Spawn s;
    s.argv = GetParam().command;
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    s.env = {"PATH=/usr/bin:/bin"};
    return s;
  }

  void expect_screen(const Result &r) const {
    EXPECT_FALSE(r.hung) << "did not end";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected(GetParam()));
    EXPECT_EQ(r.err, "");
  }

  void expect_write_error(const Result &r) const {
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(GetParam().message, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
  }
};

TEST_P(ProgramTest, IgnoresItsArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"", ""},
      {"--help"},
      std::vector<std::string>(100, "x"),
      {std::string(size_t{100} * 1024, 'a')},
      {"\xff\xfe", "\xc3(", "\x80"},
  };
  for (const auto &args : cases) {
    SCOPED_TRACE(args.size());
    if (GetParam().ignores_arguments || args.empty()) {
      expect_screen(run(spawn(args)));
    } else {
      // Refused with the usage, status 2, and no screen.
      const Result r = run(spawn(args));
      EXPECT_FALSE(r.hung);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind("usage: ", 0), 0u) << r.err;
    }
  }
}

TEST_P(ProgramTest, IgnoresItsEnvironment) {
  std::vector<std::string> large;
  for (int i = 0; i < 2000; ++i) {
    std::ostringstream var;
    var << "V" << i << "=" << std::string(100, 'v');
    large.push_back(var.str());
  }
  for (const auto &env : {std::vector<std::string>{}, large}) {
    Spawn s = spawn();
    s.env = env;
    expect_screen(run(s));
  }
}

TEST_P(ProgramTest, NeverWaitsForInput) {
  for (Input in : {Input::closed, Input::silent_pipe}) {
    Spawn s = spawn();
    s.in = in;
    expect_screen(run(s));
  }
}

TEST_P(ProgramTest, WritesToARegularFile) {
  Spawn s = spawn();
  s.out = Output::file;
  s.out_path = temp_path("file");
  Result r = run(s);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(s.out_path), expected(GetParam()));
  std::filesystem::remove(s.out_path);
}

// Each way a write fails: one line and status 1. Under a 100-byte file
// limit the first write is taken in part, the program goes on from there,
// and the next write fails, so the file holds the first 100 bytes.
TEST_P(ProgramTest, ReportsEveryFailedWrite) {
  struct Failure {
    const char *name;
    Output out;
    bool limited;
  };
  for (const Failure &f : {Failure{"a full device", Output::file, false},
                           Failure{"closed", Output::closed, false},
                           Failure{"a partial write", Output::file, true}}) {
    SCOPED_TRACE(f.name);
    if (f.out == Output::closed && !GetParam().sees_closed_output) {
      continue; // its standard output is never closed
    }
    Spawn s = spawn();
    s.out = f.out;
    s.out_path = f.limited ? temp_path("limited") : "/dev/full";
    if (f.limited) {
      s.file_size_limit = 100;
    }
    expect_write_error(run(s));
    if (f.limited) {
      EXPECT_EQ(read_file(s.out_path), expected(GetParam()).substr(0, 100));
      std::filesystem::remove(s.out_path);
    }
  }
}

// The programs that programs() lists, which may be none: the other
// machines' where there are no other machines.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ProgramTest);
INSTANTIATE_TEST_SUITE_P(Builds, ProgramTest, ::testing::ValuesIn(programs()),
                         [](const auto &info) { return info.param.name; });

} // namespace
