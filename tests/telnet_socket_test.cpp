// bbsad-telnet on a socket, traced where it says which calls it makes:
// as inetd starts it, with the connection as its standard input and
// output, and as the server, whose calls must all be among those that its
// unit's filter allows.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/auxv.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/banner.h"
#include "machines.h"
#include "process.h"
#include "strace.h"
#include "telnet/charset.h"
#include "telnet/limits.h"

namespace {

// What bbsad-telnet sends first: the screen, then IAC WILL ECHO and IAC
// WILL SUPPRESS-GO-AHEAD, then the question to the terminal.
const std::string greeting =
    std::string(banner.c, banner_length) + "\xff\xfb\x01\xff\xfb\x03" +
    std::string(telnet::question.c, telnet::question.size);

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

// The clock that bbsad-telnet reads, on each Linux build: vdso-clock reads
// it between two readings by the system call, and says whether it found
// the vDSO. Here, where this process has one, it must be found; under
// qemu-user, which may map none, the system call is the clock.
TEST(Telnet, EveryLinuxBuildsClockIsTheSystemCalls) {
  for (const Machine &m : machines) {
    SCOPED_TRACE(m.program("vdso-clock"));
    Spawn s;
    s.argv = m.command("vdso-clock");
    const Result r = run(s);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    if (*m.runner == '\0') {
      EXPECT_EQ(r.out,
                getauxval(AT_SYSINFO_EHDR) != 0 ? "vdso\n" : "system call\n");
    } else {
      EXPECT_TRUE(r.out == "vdso\n" || r.out == "system call\n") << r.out;
    }
  }
}

#ifdef BBSAD_PATH
// The names of CALLS, each once.
std::set<std::string> distinct(const std::vector<Call> &calls) {
  std::set<std::string> n;
  for (const Call &c : calls) {
    n.insert(c.name);
  }
  return n;
}

std::string joined(const std::set<std::string> &names) {
  std::string s;
  for (const auto &n : names) {
    s += n + " ";
  }
  return s;
}

// The calls that bbsad.service lets the server make: its first and its
// last SystemCallFilter= lines (the second takes systemd's own set back).
std::set<std::string> allowed() {
  std::ifstream unit(BBSAD_SERVICE_PATH);
  std::vector<std::string> filters;
  for (std::string line; std::getline(unit, line);) {
    if (line.rfind("SystemCallFilter=", 0) == 0) {
      filters.push_back(line.substr(line.find('=') + 1));
    }
  }
  std::set<std::string> calls;
  if (filters.size() != 3) {
    ADD_FAILURE() << "bbsad.service has " << filters.size()
                  << " SystemCallFilter= lines, not 3";
    return calls;
  }
  for (const std::string *f : {&filters[0], &filters[2]}) {
    std::istringstream words(*f);
    for (std::string w; words >> w;) {
      calls.insert(w);
    }
  }
  return calls;
}

const std::string telnet_path =
    std::filesystem::path(BBSAD_PATH).parent_path() / "bbsad-telnet";

// Only the calls that it needs, whatever their order: on a pipe, one
// write, the screen, once sendmsg has said that it is no socket; on a
// socket, the waits and reads of the line and one shutdown. The clock
// takes no call where the kernel maps the vDSO.
TEST(Telnet, MakesOnlyTheCallsItNeeds) {
  const std::string clock =
      getauxval(AT_SYSINFO_EHDR) != 0 ? "" : "clock_gettime ";
  const auto piped = strace(telnet_path);
  EXPECT_EQ(joined(distinct(piped)), clock + "exit sendmsg write ");
  const auto writes =
      std::count_if(piped.begin(), piped.end(),
                    [](const Call &c) { return c.name == "write"; });
  EXPECT_EQ(writes, 1) << names(piped);
  for (const Call &c : piped) {
    if (c.name == "write") {
      EXPECT_EQ(c.result, std::to_string(banner_length)) << c.line;
    }
  }

  const auto log = temp_path("telnet-trace");
  serve({STRACE_PATH, "-qq", "-o", log, "--", telnet_path});
  const auto served = traced(log);
  EXPECT_EQ(joined(distinct(served)),
            clock + "exit ppoll read sendmsg shutdown ")
      << names(served);
  EXPECT_EQ(std::count_if(served.begin(), served.end(),
                          [](const Call &c) { return c.name == "shutdown"; }),
            1)
      << names(served);
}

// The port that a connection to it is taken on, once something listens
// there; -1 when nothing came to within 10 seconds.
int connected(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 200; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
      return fd;
    }
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// The server, from its start to its stop, with a caller who presses a
// key and one who hangs up at once: every call it makes is one that its
// unit allows, or the sandbox would kill it; but for the four with which
// --listen makes its socket, which systemd hands it instead. As systemd
// starts it, JOURNAL_STREAM names a stream, so that it asks whether that
// is its standard error.
TEST(Telnet, TheServerMakesOnlyTheCallsThatItsUnitAllows) {
  Spawn p;
  p.argv = {FREE_PORT_PATH};
  const Result free = run(p);
  ASSERT_EQ(free.status, 0) << free.err;
  const int port = std::stoi(free.out);
  const auto log = temp_path("server-trace");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    setenv("JOURNAL_STREAM", "8:1234", 1);
    execl(STRACE_PATH, STRACE_PATH, "-qq", "-o", log.c_str(), "--",
          telnet_path.c_str(), "--listen", listen.c_str(), nullptr);
    _exit(127);
  }
  const int hangs_up = connected(port);
  close(hangs_up);
  const int fd = connected(port);
  std::string shown;
  read_for(fd, shown, 10000, greeting.size());
  send(fd, "x", 1, MSG_NOSIGNAL);
  std::string more;
  const bool ended = read_for(fd, more, 5000, 1);
  close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // SIGTERM to the server, strace's one child, then strace's status,
  // which is the server's; both killed if they outlast 10 seconds.
  int server = -1;
  std::ifstream(std::filesystem::path("/proc") / std::to_string(pid) / "task" /
                std::to_string(pid) / "children") >>
      server;
  kill(server > 0 ? server : pid, SIGTERM);
  EXPECT_GT(server, 0) << "strace has no child";
  int status = -1;
  for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (waitpid(pid, nullptr, WNOHANG) == 0) {
    kill(server, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(shown, greeting);
  EXPECT_TRUE(ended) << "no end of the data after the key";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::set<std::string> may = allowed();
  may.insert({"socket", "setsockopt", "bind", "listen"});
  for (const std::string &name : distinct(traced(log))) {
    EXPECT_TRUE(may.count(name) == 1)
        << name << " is not among the calls that bbsad.service allows";
  }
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
  // a linger after the hold would have (and 2 seconds more, for a busy
  // machine).
  EXPECT_GT(let_go_ms, 0) << "never let go";
  EXPECT_LT(let_go_ms, (1 + telnet_limits::linger_seconds + 2) * 1000);
  const auto calls = traced(log);
  EXPECT_LT(calls.size(), 30u) << names(calls) << " for " << sent << " bytes";
}
#endif

} // namespace
