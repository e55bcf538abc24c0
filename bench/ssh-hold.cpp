// ssh-hold [--time] COUNT PER-ADDRESS HOST PORT USER KEX EXPECTED
//
// Holds COUNT SSH callers open on HOST:PORT, on libssh's client, for
// the benchmark's memory per held caller: PER-ADDRESS from each loopback
// address from 127.0.2.1 on, as the telnet holders do. Each exchanges
// keys by KEX with an ed25519 host key and chacha20-poly1305, logs in as
// USER with "none" (a login that asks nothing), asks for the shell and
// reads what it is shown until it is the bytes of the file EXPECTED; at
// most 8 are in their handshake at once. Each sends without delay
// (TCP_NODELAY), as a terminal's program does. Then it prints "held N"
// and "wrong W" (those not shown the screen, or not let in), and holds
// every line open, silent, until its standard input ends. With --time,
// the COUNT callers call one after another, each hanging up once shown
// the screen: for each, "shown MS", the milliseconds from its connect to
// the screen's last byte, or "wrong". Status 1 with a message where it
// cannot start.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <libssh/libssh.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A count of the handshakes that may run at once.
class Gate {
public:
  explicit Gate(int n) : free_(n) {}
  void enter() {
    std::unique_lock<std::mutex> l(m_);
    c_.wait(l, [this] { return free_ > 0; });
    --free_;
  }
  void leave() {
    {
      const std::lock_guard<std::mutex> l(m_);
      ++free_;
    }
    c_.notify_one();
  }

private:
  std::mutex m_;
  std::condition_variable c_;
  int free_;
};

struct Caller {
  std::string source;
  ssh_session session = nullptr;
  bool shown = false;
};

// One caller's handshake, login and screen; true when it was shown
// EXPECTED.
bool call(Caller &c, const char *host, unsigned port, const char *user,
          const char *kex, const std::string &expected) {
  c.session = ssh_new();
  ssh_session s = c.session;
  long seconds = 60;
  int no_delay = 1;
  if (s == nullptr || ssh_options_set(s, SSH_OPTIONS_HOST, host) != 0 ||
      ssh_options_set(s, SSH_OPTIONS_PORT, &port) != 0 ||
      ssh_options_set(s, SSH_OPTIONS_USER, user) != 0 ||
      ssh_options_set(s, SSH_OPTIONS_BINDADDR, c.source.c_str()) != 0 ||
      ssh_options_set(s, SSH_OPTIONS_KEY_EXCHANGE, kex) != 0 ||
      ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, "ssh-ed25519") != 0 ||
      ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S,
                      "chacha20-poly1305@openssh.com") != 0 ||
      ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C,
                      "chacha20-poly1305@openssh.com") != 0 ||
      ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &seconds) != 0 ||
      ssh_options_set(s, SSH_OPTIONS_NODELAY, &no_delay) != 0 ||
      ssh_connect(s) != SSH_OK ||
      ssh_userauth_none(s, nullptr) != SSH_AUTH_SUCCESS) {
    return false;
  }
  ssh_channel ch = ssh_channel_new(s);
  if (ch == nullptr || ssh_channel_open_session(ch) != SSH_OK ||
      ssh_channel_request_shell(ch) != SSH_OK) {
    return false;
  }
  std::string shown;
  char b[4096];
  while (shown.size() < expected.size()) {
    const int n = ssh_channel_read_timeout(ch, b, sizeof b, 0, 60000);
    if (n <= 0) {
      return false;
    }
    shown.append(b, static_cast<size_t>(n));
  }
  return shown == expected;
}

} // namespace

int main(int argc, char **argv) {
  const bool timed = argc > 1 && std::string(argv[1]) == "--time";
  if (timed) {
    --argc;
    ++argv;
  }
  if (argc != 8) {
    std::fputs("usage: ssh-hold [--time] COUNT PER-ADDRESS HOST PORT USER "
               "KEX EXPECTED\n",
               stderr);
    return 1;
  }
  const int count = std::stoi(argv[1]), per_address = std::stoi(argv[2]);
  const unsigned port = static_cast<unsigned>(std::stoul(argv[4]));
  std::ifstream f(argv[7], std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(f)),
                             std::istreambuf_iterator<char>());
  if (!f || expected.empty() || count < 1 || per_address < 1) {
    std::fprintf(stderr, "ssh-hold: no screen in %s, or no callers\n", argv[7]);
    return 1;
  }
  if (ssh_init() != SSH_OK) {
    std::fputs("ssh-hold: libssh did not start\n", stderr);
    return 1;
  }
  std::vector<Caller> callers(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const int a = i / per_address;
    callers[static_cast<size_t>(i)].source = "127.0." +
                                             std::to_string(a / 250 + 2) + "." +
                                             std::to_string(a % 250 + 1);
  }
  if (timed) {
    for (Caller &c : callers) {
      const auto start = std::chrono::steady_clock::now();
      const bool shown = call(c, argv[3], port, argv[5], argv[6], expected);
      const std::chrono::duration<double, std::milli> ms =
          std::chrono::steady_clock::now() - start;
      if (shown) {
        std::printf("shown %.3f\n", ms.count());
      } else {
        std::puts("wrong");
      }
      ssh_disconnect(c.session);
      ssh_free(c.session);
    }
    return 0;
  }
  Gate gate(8);
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  // 32 threads each take the next caller: few enough to start at once,
  // enough to keep 8 handshakes going.
  for (int t = 0; t < 32 && t < count; ++t) {
    threads.emplace_back([&] {
      for (int i; (i = next++) < count;) {
        Caller &c = callers[static_cast<size_t>(i)];
        gate.enter();
        c.shown = call(c, argv[3], port, argv[5], argv[6], expected);
        gate.leave();
      }
    });
  }
  for (std::thread &t : threads) {
    t.join();
  }
  int held = 0;
  for (const Caller &c : callers) {
    held += c.shown ? 1 : 0;
  }
  std::printf("held %d\nwrong %d\n", held, count - held);
  std::fflush(stdout);
  // Silent until told to let go: the lines stay open until the process
  // ends, which closes them.
  char b;
  while (read(0, &b, 1) > 0) {
  }
  return 0;
}
