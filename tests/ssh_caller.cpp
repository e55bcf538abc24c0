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
//   ssh_caller HOST PORT pty-after-shell | subsystem-after-shell
//       authenticates, opens a session channel and asks for the shell,
//       then for a pty, or for the subsystem sftp, on the same channel:
//       prints "refused" or "accepted"
//   ssh_caller HOST PORT offer-key KEY
//       offers the public key KEY.pub with no signature, then logs in
//       with KEY, signed, and asks for the shell: prints "offer taken"
//       or "offer refused", then "signed taken" or "signed refused", and
//       what the shell showed to standard error
//   ssh_caller HOST PORT chatters
//       exchanges keys, then, never authenticating, sends a message that
//       asks for nothing (SSH_MSG_IGNORE) every 20 ms, each in a segment
//       of its own, until the server ends the connection or 1,000 are
//       sent: prints how many were sent
//   ssh_caller HOST PORT deaf SECONDS
//       on a socket whose receive buffer is the least the kernel gives,
//       authenticates, asks for a pty and the shell, and never reads
//       again: prints "deaf", then holds the connection SECONDS
//   ssh_caller HOST PORT holds COUNT FIRST-SOURCE PER-SOURCE SECONDS
//       COUNT callers, PER-SOURCE from each loopback address from
//       FIRST-SOURCE on (127.a.b.N, N counting up), one after another,
//       each to its shell and the first bytes of its screen: prints "held
//       N" for those shown them, "refused N" for the rest, then holds
//       them SECONDS
//
// Status 0 when it could play its part; 1 when not, with what failed.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <libssh/libssh.h>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "calling.h" // files_for

namespace {

[[noreturn]] void fail(const char *what, ssh_session s) {
  std::fprintf(stderr, "ssh_caller: %s: %s\n", what, ssh_get_error(s));
  std::exit(1);
}

// A session to HOST:PORT, from SOURCE if given; with MAY_FAIL, none when
// the server would not have it.
ssh_session connected(const char *host, const char *port,
                      const char *source = nullptr, bool may_fail = false,
                      bool small_buffer = false) {
  ssh_session s = ssh_new();
  const unsigned port_number = std::stoul(port);
  const int no = 0;
  if (s == nullptr || ssh_options_set(s, SSH_OPTIONS_HOST, host) != 0 ||
      ssh_options_set(s, SSH_OPTIONS_PORT, &port_number) != 0 ||
      ssh_options_set(s, SSH_OPTIONS_USER, "anyone") != 0 ||
      ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no) != 0 ||
      (source != nullptr &&
       ssh_options_set(s, SSH_OPTIONS_BINDADDR, source) != 0)) {
    fail("cannot set up a session", s);
  }
  long seconds = 60;
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &seconds);
  if (small_buffer) {
    // A socket of its own, its receive buffer set before the connection,
    // when the window that TCP offers is taken from it.
    addrinfo *a = nullptr;
    const addrinfo hints = {0, AF_INET, SOCK_STREAM, 0,
                            0, nullptr, nullptr,     nullptr};
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int least = 1;
    if (getaddrinfo(host, port, &hints, &a) != 0 || fd < 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &least, sizeof least) != 0 ||
        connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      fail("cannot connect a socket of its own", s);
    }
    freeaddrinfo(a);
    socket_t own = fd;
    ssh_options_set(s, SSH_OPTIONS_FD, &own);
  }
  if (ssh_connect(s) != SSH_OK) {
    if (may_fail) {
      ssh_free(s);
      return nullptr;
    }
    fail("cannot connect", s);
  }
  return s;
}

// Whether the server has ended the connection of S, within MS: a read of
// none on its socket (what comes before it is read and thrown away,
// libssh no longer used).
bool ended(ssh_session s, int ms) {
  const int fd = ssh_get_fd(s);
  if (fd < 0 || ssh_is_connected(s) == 0) {
    return true; // libssh has seen the end
  }
  pollfd p = {fd, POLLIN | POLLRDHUP, 0};
  char b[4096];
  return poll(&p, 1, ms) > 0 && recv(fd, b, sizeof b, 0) <= 0;
}

// A channel with the shell, after "none".
ssh_channel shell(ssh_session s, bool may_fail = false) {
  if (ssh_userauth_none(s, nullptr) != SSH_AUTH_SUCCESS) {
    if (may_fail) {
      return nullptr;
    }
    fail("\"none\" was not accepted", s);
  }
  ssh_channel c = ssh_channel_new(s);
  if (c == nullptr || ssh_channel_open_session(c) != SSH_OK ||
      ssh_channel_request_shell(c) != SSH_OK) {
    if (may_fail) {
      return nullptr;
    }
    fail("no session channel and shell", s);
  }
  return c;
}

int holds(const char *host, const char *port, char **a) {
  const long count = std::stol(a[0]), per_source = std::stol(a[2]);
  const long seconds = std::stol(a[3]);
  calling::files_for(static_cast<unsigned long>(count));
  unsigned b[4] = {};
  if (std::sscanf(a[1], "%u.%u.%u.%u", &b[0], &b[1], &b[2], &b[3]) != 4) {
    return 2;
  }
  std::vector<ssh_session> held;
  long refused = 0;
  for (long i = 0; i < count; ++i) {
    const unsigned n = b[3] + static_cast<unsigned>(i / per_source);
    char source[32];
    std::snprintf(source, sizeof source, "%u.%u.%u.%u", b[0],
                  b[1] + (b[2] + n / 256) / 256, (b[2] + n / 256) % 256,
                  n % 256);
    ssh_session s = connected(host, port, source, true);
    ssh_channel c = s != nullptr ? shell(s, true) : nullptr;
    char first[16];
    if (c != nullptr &&
        ssh_channel_read_timeout(c, first, sizeof first, 0, 10000) > 0) {
      held.push_back(s);
    } else {
      ++refused;
      if (s != nullptr) {
        ssh_free(s);
      }
    }
  }
  std::printf("held %zu\nrefused %ld\n", held.size(), refused);
  std::fflush(stdout);
  sleep(static_cast<unsigned>(seconds));
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  if (argc == 8 && std::string_view(argv[3]) == "holds") {
    return holds(argv[1], argv[2], argv + 4);
  }
  if (argc == 5 && std::string_view(argv[3]) == "offer-key") {
    ssh_session s = connected(argv[1], argv[2]);
    const std::string path = argv[4];
    ssh_key pub = nullptr, key = nullptr;
    if (ssh_pki_import_pubkey_file((path + ".pub").c_str(), &pub) != SSH_OK ||
        ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr,
                                    &key) != SSH_OK) {
      fail("cannot read the key", s);
    }
    const bool offer =
        ssh_userauth_try_publickey(s, nullptr, pub) == SSH_AUTH_SUCCESS;
    std::printf("offer %s\n", offer ? "taken" : "refused");
    const bool signed_in =
        ssh_userauth_publickey(s, nullptr, key) == SSH_AUTH_SUCCESS;
    std::printf("signed %s\n", signed_in ? "taken" : "refused");
    ssh_channel c = ssh_channel_new(s);
    if (signed_in && c != nullptr && ssh_channel_open_session(c) == SSH_OK &&
        ssh_channel_request_shell(c) == SSH_OK) {
      char shown[4096];
      int n = 0;
      while ((n = ssh_channel_read_timeout(c, shown, sizeof shown, 0, 10000)) >
             0) {
        std::fwrite(shown, 1, static_cast<size_t>(n), stderr);
      }
    }
    ssh_disconnect(s);
    return 0;
  }
  if (argc == 5 && std::string_view(argv[3]) == "deaf") {
    ssh_session s = connected(argv[1], argv[2], nullptr, false, true);
    if (ssh_userauth_none(s, nullptr) != SSH_AUTH_SUCCESS) {
      fail("\"none\" was not accepted", s);
    }
    ssh_channel c = ssh_channel_new(s);
    if (c == nullptr || ssh_channel_open_session(c) != SSH_OK ||
        ssh_channel_request_pty(c) != SSH_OK ||
        ssh_channel_request_shell(c) != SSH_OK) {
      fail("no pty and shell", s);
    }
    std::puts("deaf");
    std::fflush(stdout);
    sleep(static_cast<unsigned>(std::stoul(argv[4])));
    return 0;
  }
  if (argc != 4) {
    std::fputs("usage: ssh_caller HOST PORT unauthenticated|chatters|"
               "second-channel|pty-after-shell|subsystem-after-shell | deaf "
               "SECONDS | offer-key KEY | holds COUNT FIRST-SOURCE PER-SOURCE "
               "SECONDS\n",
               stderr);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  ssh_session s = connected(argv[1], argv[2]);
  const std::string_view kind = argv[3];
  if (kind == "pty-after-shell" || kind == "subsystem-after-shell") {
    ssh_channel c = shell(s);
    const int r = kind == "pty-after-shell"
                      ? ssh_channel_request_pty(c)
                      : ssh_channel_request_subsystem(c, "sftp");
    std::puts(r == SSH_OK ? "accepted" : "refused");
    ssh_disconnect(s);
    return 0;
  }
  if (kind == "chatters") {
    int sent = 0;
    for (; sent < 1000; ++sent) {
      if (ended(s, 20) || ssh_send_ignore(s, "chatter") != SSH_OK) {
        break;
      }
    }
    std::printf("%d\n", sent);
    return 0;
  }
  if (kind == "unauthenticated") {
    for (int tries = 0; tries < 600; ++tries) {
      if (ended(s, 100)) {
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
  ssh_channel first = shell(s);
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
