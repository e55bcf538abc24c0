// cpu PID COMMAND [ARGUMENT...]
//
// Runs COMMAND, then prints on standard output the processor time that
// the process PID and every process below it spent while COMMAND ran, in
// user mode and in the kernel, in seconds, and the kernel's tick, which
// they are counted in: "user=U system=S tick=T". That is
// what a server spent on what COMMAND asked of it, however many processes
// it forks: a child's time moves into its parent's when it is waited for,
// and is counted once either way. Once COMMAND has ended, the processes
// that its requests forked are given 5 seconds to end too. The status is
// COMMAND's, or 1 where PID cannot be read.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Times {
  long parent = 0;
  long ticks_user = 0;   // its own and its waited-for children's
  long ticks_system = 0; // the same, in the kernel
};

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
  t.ticks_user = std::stol(fields[11]) + std::stol(fields[13]);
  t.ticks_system = std::stol(fields[12]) + std::stol(fields[14]);
  return true;
}

struct Tree {
  long ticks_user = 0;
  long ticks_system = 0;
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
      tree.ticks_user += t.ticks_user;
      tree.ticks_system += t.ticks_system;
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
  if (waitpid(child, &status, 0) != child) {
    std::perror("cpu: waitpid");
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
  const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::printf("user=%g system=%g tick=%g\n",
              static_cast<double>(after.ticks_user - before.ticks_user) * tick,
              static_cast<double>(after.ticks_system - before.ticks_system) *
                  tick,
              tick);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
