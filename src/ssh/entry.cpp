// bbsad-ssh, on the C library and libssh: the screen for callers who
// come in over SSH, with any user name and no password or key asked.
//
//   bbsad-ssh --host-key FILE [--hold SECONDS]
//             [--charset cp437|utf-8|auto] [--quiet] [--listen
//             [ADDRESS:]PORT]...
//
// A server for every caller (ssh/server.h), on each address given and on
// the sockets that systemd hands in (LISTEN_FDS), with its callers' log
// on standard error unless --quiet. FILE is its ed25519 host key, made
// at the first start when there is none and kept there; its fingerprint
// is in the log's first line, and --fingerprint prints it and ends.
//
// Status 0; 1 when the server cannot start; 2 for a wrong command line.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "serving/address.h"
#include "ssh/server.h"
#include "telnet/limits.h"

namespace {

[[noreturn]] void usage() {
  std::fputs("usage: bbsad-ssh --host-key FILE [--hold SECONDS] "
             "[--charset cp437|utf-8|auto] [--quiet] "
             "[--listen [ADDRESS:]PORT]... | --host-key FILE --fingerprint\n",
             stderr);
  std::exit(2);
}

// A number of at most MOST, or -1 when TEXT is none.
long decimal(const char *text, long most) {
  if (text == nullptr) {
    return -1;
  }
  return address_parts::number(text, text + std::strlen(text), 10, 9, most);
}

// A socket that listens on A, or -1 with errno.
int listening_socket(const listen_address &a) {
  sockaddr_storage s{};
  socklen_t length = 0;
  int fd = -1;
  if (a.family != listen_address::ipv4) {
    auto &in6 = reinterpret_cast<sockaddr_in6 &>(s);
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(a.port);
    std::memcpy(&in6.sin6_addr, a.addr, 16);
    length = sizeof in6;
    fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Every address means IPv4's too.
    const int only = a.family == listen_address::ipv6 ? 1 : 0;
    if (fd >= 0 &&
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) != 0) {
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0 && a.family != listen_address::ipv6) {
    s = sockaddr_storage{};
    auto &in = reinterpret_cast<sockaddr_in &>(s);
    in.sin_family = AF_INET;
    in.sin_port = htons(a.port);
    std::memcpy(&in.sin_addr, a.addr, 4);
    length = sizeof in;
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  if (fd < 0) {
    return -1;
  }
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr *>(&s), length) != 0 ||
      listen(fd, 4096) != 0) {
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// The host key in PATH; made first, when there is none, and written
// whole or not at all: into a new file beside it, readable by its owner
// alone, which then takes its name.
ssh_key host_key(const char *path) {
  ssh_key key = nullptr;
  if (access(path, F_OK) == 0) {
    if (ssh_pki_import_privkey_file(path, nullptr, nullptr, nullptr, &key) !=
        SSH_OK) {
      ssh_server::refuse("cannot read the host key", path);
    }
    return key;
  }
  if (errno != ENOENT) {
    ssh_server::refuse("cannot read the host key", std::strerror(errno));
  }
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) {
    ssh_server::refuse("cannot make a host key");
  }
  char made[4096];
  if (std::snprintf(made, sizeof made, "%s.new", path) >=
      static_cast<int>(sizeof made)) {
    ssh_server::refuse("the host key's name is too long");
  }
  unlink(made); // what an earlier start left half written
  const mode_t mask = umask(077);
  const int written =
      ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr, made);
  umask(mask);
  const int fd = open(made, O_RDONLY | O_CLOEXEC);
  if (written != SSH_OK || fd < 0 || fsync(fd) != 0 || close(fd) != 0 ||
      rename(made, path) != 0) {
    unlink(made);
    ssh_server::refuse("cannot write the host key", path);
  }
  return key;
}

// SHA256:..., as OpenSSH's ssh-keygen -l and its prompts write it.
char *fingerprint(ssh_key key) {
  ssh_key pub = nullptr;
  unsigned char *hash = nullptr;
  size_t length = 0;
  if (ssh_pki_export_privkey_to_pubkey(key, &pub) != SSH_OK ||
      ssh_get_publickey_hash(pub, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) !=
          0) {
    ssh_server::refuse("cannot take the host key's fingerprint");
  }
  char *f = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
  if (f == nullptr) {
    ssh_server::refuse("cannot take the host key's fingerprint");
  }
  ssh_clean_pubkey_hash(&hash);
  ssh_key_free(pub);
  return f;
}

// Whether standard error is the journal's stream, which systemd names in
// JOURNAL_STREAM: "DEVICE:INODE", in decimal.
bool journal_is_standard_error() {
  const char *stream = std::getenv("JOURNAL_STREAM");
  unsigned long long device = 0, inode = 0;
  char end = '\0';
  struct stat s = {};
  return stream != nullptr &&
         std::sscanf(stream, "%llu:%llu%c", &device, &inode, &end) == 2 &&
         fstat(2, &s) == 0 && s.st_dev == device && s.st_ino == inode;
}

ssh_server::server many;

} // namespace

int main(int argc, char **argv) {
  unsigned hold = telnet_limits::hold_seconds;
  const char *key_path = nullptr;
  bool listening = false, print_fingerprint = false;
  listen_address wanted[ssh_server::server::most_listeners];
  unsigned addresses = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--hold" && i + 1 < argc) {
      const long seconds = decimal(argv[++i], telnet_limits::most_hold_seconds);
      if (seconds < 0) {
        usage();
      }
      hold = static_cast<unsigned>(seconds);
    } else if (a == "--host-key" && i + 1 < argc) {
      key_path = argv[++i];
    } else if (a == "--listen" && i + 1 < argc) {
      if (addresses == ssh_server::server::most_listeners) {
        ssh_server::refuse("too many sockets to listen on", nullptr, 2);
      }
      if (!parse_listen_address(argv[++i], wanted[addresses++])) {
        usage();
      }
    } else if (a == "--charset" && i + 1 < argc) {
      const std::string_view name = argv[++i];
      unsigned c = 0;
      while (c < telnet::charsets && name != telnet::charset_names[c]) {
        ++c;
      }
      if (c == telnet::charsets) {
        usage();
      }
      many.how = static_cast<telnet::charset>(c);
    } else if (a == "--quiet") {
      many.log.quiet = true;
    } else if (a == "--fingerprint") {
      print_fingerprint = true;
    } else {
      usage();
    }
  }
  if (key_path == nullptr || *key_path == '\0') {
    usage();
  }
  if (ssh_init() != SSH_OK) {
    ssh_server::refuse("cannot start libssh");
  }
  ssh_key key = host_key(key_path);
  char *print = fingerprint(key);
  if (print_fingerprint) {
    std::printf("%s\n", print);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }

  for (unsigned i = 0; i < addresses; ++i) {
    const int fd = listening_socket(wanted[i]);
    if (fd < 0) {
      ssh_server::refuse("cannot listen on that address", std::strerror(errno));
    }
    many.listen_on(fd);
    listening = true;
  }
  // The sockets that systemd hands in: 3, 4, ... for this process.
  const long fds = decimal(std::getenv("LISTEN_FDS"), 1L << 30);
  if (fds > 0 && decimal(std::getenv("LISTEN_PID"), 1L << 30) == getpid()) {
    if (static_cast<unsigned long>(fds) >
        ssh_server::server::most_listeners - many.listeners()) {
      ssh_server::refuse("too many sockets to listen on");
    }
    for (long fd = 3; fd < 3 + fds; ++fd) {
      many.listen_on(static_cast<int>(fd));
    }
    listening = true;
  }
  if (!listening) {
    usage();
  }

  ssh_bind bind = ssh_bind_new();
  if (bind == nullptr ||
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK ||
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BANNER, "bbsad") != SSH_OK) {
    ssh_server::refuse("cannot take the host key", ssh_get_error(bind));
  }
  // The journal has its own time for each line; anything else is given
  // it in the line, as bbsad-telnet's log.
  many.log.stamped = !many.log.quiet && !journal_is_standard_error();
  const telnet::timing t = {hold * 1000u,
                            telnet_limits::linger_seconds * 1000u};
  many.run(t, bind, print);
}
