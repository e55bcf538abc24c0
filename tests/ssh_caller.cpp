// ssh_caller: SSH callers that OpenSSH's client cannot be made to play,
// on libssh's client, for ssh.sh. The host key is not checked: the test
// checks it with OpenSSH's client.
//
//   ssh_caller HOST PORT unauthenticated
//       exchanges keys, then never authenticates: prints the milliseconds
//       from the connection until the server ended it
//   ssh_caller HOST PORT second-channel
//       authenticates with "none", opens a session channel and asks for
//       the shell, reads what it is shown until a second passes with
//       nothing more, then opens a second
//       session channel: prints "refused" when it was, "opened" when not,
//       and what the first was shown to standard error
//
// Status 0 when it could play its part; 1 when not, with what failed.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <libssh/libssh.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>

namespace {

[[noreturn]] void fail(const char *what, ssh_session s) {
  std::fprintf(stderr, "ssh_caller: %s: %s\n", what, ssh_get_error(s));
  std::exit(1);
}

ssh_session connected(const char *host, const char *port) {
  ssh_session s = ssh_new();
  const unsigned port_number = std::stoul(port);
  if (s == nullptr || ssh_options_set(s, SSH_OPTIONS_HOST, host) != 0 ||
      ssh_options_set(s, SSH_OPTIONS_PORT, &port_number) != 0 ||
      ssh_options_set(s, SSH_OPTIONS_USER, "anyone") != 0) {
    fail("cannot set up a session", s);
  }
  long seconds = 60;
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &seconds);
  if (ssh_connect(s) != SSH_OK) {
    fail("cannot connect", s);
  }
  return s;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fputs("usage: ssh_caller HOST PORT unauthenticated|second-channel\n",
               stderr);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  ssh_session s = connected(argv[1], argv[2]);
  const std::string_view kind = argv[3];
  if (kind == "unauthenticated") {
    // The connection's end, seen on its socket: a read of none (what
    // comes before it is read and thrown away, libssh no longer used).
    const int fd = ssh_get_fd(s);
    for (int tries = 0; tries < 600; ++tries) {
      pollfd p = {fd, POLLIN | POLLRDHUP, 0};
      char b[4096];
      if (poll(&p, 1, 100) > 0 && recv(fd, b, sizeof b, 0) <= 0) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        std::printf("%lld\n", static_cast<long long>(ms.count()));
        return 0;
      }
    }
    std::fputs("ssh_caller: held for a minute\n", stderr);
    return 1;
  }
  if (kind != "second-channel") {
    return 2;
  }
  if (ssh_userauth_none(s, nullptr) != SSH_AUTH_SUCCESS) {
    fail("\"none\" was not accepted", s);
  }
  ssh_channel first = ssh_channel_new(s);
  if (first == nullptr || ssh_channel_open_session(first) != SSH_OK ||
      ssh_channel_request_shell(first) != SSH_OK) {
    fail("no session channel and shell", s);
  }
  // What it is shown, until a second passes with nothing more.
  char shown[4096];
  for (int wait = 10000;; wait = 1000) {
    const int n = ssh_channel_read_timeout(first, shown, sizeof shown, 0, wait);
    if (n <= 0) {
      break;
    }
    std::fwrite(shown, 1, static_cast<size_t>(n), stderr);
  }
  ssh_channel second = ssh_channel_new(s);
  const bool opened =
      second != nullptr && ssh_channel_open_session(second) == SSH_OK;
  std::puts(opened ? "opened" : "refused");
  ssh_disconnect(s);
  return 0;
}
