#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// Runs a program as a real process and captures what it does.

enum class Input { null, closed, silent_pipe, text };
enum class Output { pipe, closed, file };

struct Spawn {
  std::vector<std::string> argv; // argv[0] is the path to run
  std::vector<std::string> env;  // the whole environment
  Input in = Input::null;
  std::string input; // with Input::text, at most a pipe's capacity
  Output out = Output::pipe;
  std::string out_path;                 // with Output::file
  long file_size_limit = -1;            // RLIMIT_FSIZE, when not negative
  bool ignore_file_size_signal = false; // SIGXFSZ ignored; set with the limit
};

struct Result {
  int status = -1;   // exit status, or -1 when it did not exit
  int signal = 0;    // the signal that ended it, if any
  bool hung = false; // killed for not ending within the deadline
  std::string out;   // standard output, with Output::pipe
  std::string err;   // standard error
};

Result run(const Spawn &spawn);

std::string read_file(const std::string &path);

// A path in the temporary directory, named for this test process.
std::string temp_path(const std::string &name);

// The milliseconds since T.
long ms_since(std::chrono::steady_clock::time_point t);

// Reads from FD what comes within MS milliseconds, up to SIZE bytes in
// all; true at the end of the data.
bool read_for(int fd, std::string &into, int ms, size_t size);

// COMMAND started with one end of a socket pair as its standard input
// and output, as inetd starts a program with its connection: its process,
// and the other end; a pid of -1 when it could not be.
std::pair<pid_t, int> on_a_socket(const std::vector<std::string> &command);
