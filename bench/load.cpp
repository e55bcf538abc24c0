// load: many callers that read the screen and hang up, for the
// benchmark and the server's tests.
//
//   load COUNT PARALLEL SOURCES HOST PORT EXPECTED [ANSWER AFTER]
//       COUNT callers, at most PARALLEL at once, spread over the addresses
//       127.0.0.2 to 127.0.0.(SOURCES + 1); each must be shown the bytes
//       of the file EXPECTED, then those of the file AFTER, and nothing
//       more before it hangs up. With ANSWER, each answers the question
//       once it has been shown it, as caller's terminal kinds do: utf-8
//       or cp437, or none.
//       Prints the connections per second and the time to the right
//       picture, from connect to the last byte of EXPECTED, or for a
//       utf-8 answer to that of AFTER (the redraw's); where the end of the
//       connection came first or nothing was expected, to the end (median,
//       99th percentile, mean and standard deviation); status 1 if any
//       caller was shown anything else.
//
// Status 2 for a wrong command line or a connection that could not be
// made.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "calling.h"

namespace {

using namespace calling;

int load(int count, int parallel, int sources, const char *host, int port,
         const std::string &expected, const std::string &answer,
         const std::string &after) {
  files_for(static_cast<unsigned long>(parallel));
  const bool utf8 = answer == "utf-8";
  const std::string all = expected + after;
  std::atomic<int> next{0}, wrong{0};
  std::mutex m;
  std::vector<double> latencies;
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(parallel));
  for (int t = 0; t < parallel; ++t) {
    threads.emplace_back([&] {
      for (int i; (i = next++) < count;) {
        const std::string source = "127.0.0." + std::to_string(2 + i % sources);
        const auto begin = Clock::now();
        const int fd = connect_to(host, port, source.c_str());
        answering answers;
        if (answer != "none") {
          answers = [fd, utf8](const std::string &shown) {
            send_all(fd, answer_of(shown, utf8));
          };
        }
        const Shown r = read_all(fd, all.size(), answers,
                                 utf8 ? all.size() : expected.size());
        close(fd);
        // To the right picture's last byte, or the end of the connection
        // where it came first or nothing was expected.
        const double ms =
            std::chrono::duration<double, std::milli>(r.pictured - begin)
                .count();
        std::lock_guard<std::mutex> lock(m);
        if (r.bytes != all) {
          ++wrong;
          std::fprintf(stderr, "caller %d from %s: %zu bytes, end=%s\n", i,
                       source.c_str(), r.bytes.size(), r.end.c_str());
        }
        latencies.push_back(ms);
      }
    });
  }
  for (auto &t : threads) {
    t.join();
  }
  const double seconds =
      std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    const double last = static_cast<double>(latencies.size() - 1);
    return latencies[static_cast<size_t>(q * last)];
  };
  const double n = static_cast<double>(latencies.size());
  double mean = 0;
  for (double l : latencies) {
    mean += l / n;
  }
  double squares = 0;
  for (double l : latencies) {
    squares += (l - mean) * (l - mean);
  }
  const double sd = n > 1 ? std::sqrt(squares / (n - 1)) : 0;
  std::printf("connections=%d wrong=%d per_second=%.0f median_ms=%.2f "
              "p99_ms=%.2f mean_ms=%.3f sd_ms=%.3f\n",
              count, wrong.load(), count / seconds, at(0.5), at(0.99), mean,
              sd);
  return wrong == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
  const std::string answer = argc == 9 ? argv[7] : "none";
  if ((argc == 7 || argc == 9) &&
      (answer == "none" || answer == "utf-8" || answer == "cp437")) {
    return load(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]),
                argv[4], std::atoi(argv[5]), contents(argv[6]), answer,
                argc == 9 ? contents(argv[8]) : "");
  }
  std::fputs("usage: load COUNT PARALLEL SOURCES HOST PORT EXPECTED "
             "[none|utf-8|cp437 AFTER]\n",
             stderr);
  return 2;
}
