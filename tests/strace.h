#pragma once

// The system calls that a program makes, as strace records them, for the
// tests that trace a program: each call parsed, and the calls of a run.

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

// One system call: its name, its first and last arguments, what it
// returned, and the line that recorded it.
struct Call {
  std::string name, first, last, result, line;
};

// "write(1, "..."..., 42) = 42" as strace writes it, or
// "write(1,0x4000b0,42) = 42" as qemu-user does, and "exit(0)" with or
// without "= ?": the name, the first argument up to the first ",", the
// last one after the last ",", and what follows "= ".
inline Call parse(const std::string &line) {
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
inline std::vector<Call> traced(const std::string &log) {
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
inline std::vector<Call> strace(const std::string &program,
                                long file_size_limit = -1,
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

inline std::string names(const std::vector<Call> &calls) {
  std::string s;
  for (const auto &c : calls) {
    s += c.name + " ";
  }
  return s;
}
