// cpu PID COMMAND [ARGUMENT...]
//
// Runs COMMAND, then prints on standard output the processor time that
// the process PID and every process below it spent while COMMAND ran,
// and that COMMAND itself and what it ran spent: "ns=N load_ns=L
// processes=P", in nanoseconds, P the server's processes at the end.
// That is what a server spent on what COMMAND asked of it, however many
// processes it forks, and what the asking cost the load.
//
// The server's time is the kernel's own count of each task's time on a
// processor, in nanoseconds (the first figure of
// /proc/PID/task/TID/schedstat), for every task of the tree that lives;
// a process that ended and was waited for within the tree moves its time
// into its parent's count of waited-for children (cutime and cstime of
// /proc/PID/stat), which the kernel gives in ticks, so that only the
// time of the processes forked and ended while COMMAND ran is counted in
// ticks, to a tick each at most. The load's is COMMAND's and its
// children's, from wait4 (the kernel's nanoseconds, in microseconds).
// Once COMMAND has ended, the processes that its requests forked are
// given 5 seconds to end too. The status is COMMAND's, or 1 where PID
// cannot be read.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Times {
  long parent = 0;
  long long ns = 0;     // its live tasks' time
  long long reaped = 0; // its waited-for children's, in ticks
};

// The time of each of PID's tasks, in nanoseconds, added up; false where
// the process ended since its folder was read.
bool read_tasks(const std::string &pid, long long &ns) {
  DIR *tasks = opendir(("/proc/" + pid + "/task").c_str());
  if (tasks == nullptr) {
    return false;
  }
  ns = 0;
  while (const dirent *e = readdir(tasks)) {
    if (e->d_name[0] == '.') {
      continue;
    }
    std::ifstream f("/proc/" + pid + "/task/" + e->d_name + "/schedstat");
    long long t = 0;
    if (f >> t) {
      ns += t;
    }
  }
  closedir(tasks);
  return true;
}

// /proc/PID/stat's fields after the name, which stands in parentheses
// and may hold anything: state, parent, ..., utime (the 14th field),
// stime, cutime, cstime.
bool read_stat(const std::string &pid, Times &t) {
  std::ifstream f("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(f, line)) {
    return false; // it ended since the folder was read
  }
  const auto name_end = line.rfind(')');
  if (name_end == std::string::npos) {
    return false;
  }
  std::istringstream rest(line.substr(name_end + 1));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) {
    fields.push_back(field);
  }
  // fields[0] is the 3rd field of the line, the state.
  if (fields.size() < 15) {
    return false;
  }
  t.parent = std::stol(fields[1]);
  t.reaped = std::stoll(fields[13]) + std::stoll(fields[14]);
  return read_tasks(pid, t.ns);
}

struct Tree {
  long long ns = 0;
  long long reaped = 0; // ticks
  int processes = 0;
};

// The times of ROOT and every process below it, or false where there is
// no ROOT.
bool read_tree(long root, Tree &tree) {
  DIR *proc = opendir("/proc");
  if (proc == nullptr) {
    std::perror("cpu: /proc");
    return false;
  }
  std::map<long, Times> all;
  while (const dirent *e = readdir(proc)) {
    const std::string name = e->d_name;
    Times t;
    if (name.find_first_not_of("0123456789") == std::string::npos &&
        read_stat(name, t)) {
      all[std::stol(name)] = t;
    }
  }
  closedir(proc);
  if (all.count(root) == 0) {
    std::fprintf(stderr, "cpu: no process %ld\n", root);
    return false;
  }
  const auto below = [&](long pid) {
    for (int depth = 0; depth < 64 && pid > 0; ++depth) {
      if (pid == root) {
        return true;
      }
      const auto p = all.find(pid);
      if (p == all.end()) {
        return false;
      }
      pid = p->second.parent;
    }
    return false;
  };
  tree = {};
  for (const auto &[pid, t] : all) {
    if (below(pid)) {
      tree.ns += t.ns;
      tree.reaped += t.reaped;
      ++tree.processes;
    }
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fputs("usage: cpu PID COMMAND [ARGUMENT...]\n", stderr);
    return 2;
  }
  const long root = std::atol(argv[1]);
  Tree before;
  if (!read_tree(root, before)) {
    return 1;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::perror("cpu: fork");
    return 1;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  rusage load{};
  if (wait4(child, &status, 0, &load) != child) {
    std::perror("cpu: wait4");
    return 1;
  }
  Tree after;
  for (int i = 0; i < 100; ++i) {
    if (!read_tree(root, after)) {
      return 1;
    }
    if (after.processes <= before.processes) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const long long tick_ns = 1000000000LL / sysconf(_SC_CLK_TCK);
  const auto us = [](const timeval &t) {
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec;
  };
  std::printf("ns=%lld load_ns=%lld processes=%d\n",
              after.ns - before.ns + (after.reaped - before.reaped) * tick_ns,
              (us(load.ru_utime) + us(load.ru_stime)) * 1000, after.processes);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
