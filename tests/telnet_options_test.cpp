// bbsad-telnet's command line, a row for each: what it refuses, with the
// usage and status 2, and what each option that it takes makes of the
// bytes that a caller is shown on a socket, as inetd hands it one, and
// that it writes on a pipe.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/banner.h"
#include "process.h"
#include "telnet/charset.h"
#include "telnet/limits.h"

namespace {

const std::string telnet_path =
    std::filesystem::path(BBSAD_PATH).parent_path() / "bbsad-telnet";

std::vector<std::string> command(const std::vector<std::string> &args) {
  std::vector<std::string> c = {telnet_path};
  c.insert(c.end(), args.begin(), args.end());
  return c;
}

TEST(TelnetOptions, RefusesWhatItDoesNotTake) {
  const std::vector<std::vector<std::string>> rows = {
      {"--quietly"},
      {"--quiet=yes"},
      {"--qu"},
      {"-q"},
      {"--hold"},
      {"--hold", "-1"},
      {"--hold", "1x"},
      {"--hold", ""},
      {"--hold", std::to_string(telnet_limits::most_hold_seconds + 1)},
      {"--holding", "5"},
      {"--charset"},
      {"--charset", "latin1"},
      {"--charset", "utf"},
      {"--charset", "utf-8x"},
      {"--charset", "cp4370"},
      {"--charset", ""},
      {"--charsets", "utf-8"},
      {"--listen"},
      {"--listen", "nowhere"},
      {"--listening", "2323"},
      {"utf-8"},
      {""},
  };
  for (const auto &args : rows) {
    std::string row;
    for (const auto &a : args) {
      row += "'" + a + "' ";
    }
    SCOPED_TRACE(row);
    Spawn s;
    s.argv = command(args);
    const Result r = run(s);
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("usage: bbsad-telnet ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// What a caller on a socket is shown within a few seconds, whether the
// end of the data came right after it, and the status once the caller
// has closed.
struct Shown {
  std::string bytes;
  bool ended = false;
  int status = -1;
};

Shown shown(const std::vector<std::string> &args, size_t size) {
  Shown s;
  const auto [pid, fd] = on_a_socket(command(args));
  if (pid < 0) {
    ADD_FAILURE() << "socketpair";
    return s;
  }
  s.ended = read_for(fd, s.bytes, 10000, size);
  if (!s.ended) {
    std::string more;
    s.ended = read_for(fd, more, 300, 1);
    s.bytes += more;
  }
  close(fd);
  int status = 0;
  for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  } else if (WIFEXITED(status)) {
    s.status = WEXITSTATUS(status);
  }
  return s;
}

TEST(TelnetOptions, EachOptionTakenShowsItsBytes) {
  const std::string cp437(banner.c, banner_length);
  Spawn utf8_program;
  utf8_program.argv = {BBSAD_UTF8_PATH};
  const std::string utf8 = run(utf8_program).out;
  ASSERT_FALSE(utf8.empty());
  // IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD.
  const std::string offer = "\xff\xfb\x01\xff\xfb\x03";
  const std::string question(telnet::question.c, telnet::question.size);
  struct Row {
    std::vector<std::string> args;
    std::string on_a_socket;
    bool ends_at_once; // the end of the data right after it: no hold
    std::string on_a_pipe;
  };
  const Row rows[] = {
      {{}, cp437 + offer + question, false, cp437},
      {{"--charset", "auto"}, cp437 + offer + question, false, cp437},
      {{"--charset", "cp437"}, cp437 + offer, false, cp437},
      {{"--charset", "utf-8"}, utf8 + offer, false, utf8},
      {{"--quiet"}, cp437 + offer + question, false, cp437},
      {{"--hold", "0"}, cp437 + offer + question, true, cp437},
      {{"--hold", "0", "--charset", "utf-8", "--quiet"},
       utf8 + offer,
       true,
       utf8},
      {{"--hold", std::to_string(telnet_limits::most_hold_seconds)},
       cp437 + offer + question,
       false,
       cp437},
  };
  for (const Row &row : rows) {
    std::string name;
    for (const auto &a : row.args) {
      name += a + " ";
    }
    SCOPED_TRACE(name);
    const Shown s = shown(row.args, row.on_a_socket.size());
    EXPECT_EQ(s.bytes, row.on_a_socket);
    EXPECT_EQ(s.ended, row.ends_at_once);
    EXPECT_EQ(s.status, 0);
    Spawn piped;
    piped.argv = command(row.args);
    const Result r = run(piped);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, row.on_a_pipe);
    EXPECT_EQ(r.err, "");
  }
}

} // namespace
