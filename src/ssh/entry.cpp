// bbsad-ssh, on the C library and libssh: the screen for callers who
// come in over SSH, with any user name and any login, none asked of them.
//
//   bbsad-ssh --host-key FILE [--hold SECONDS] [--grace SECONDS]
//             [--charset cp437|utf-8|auto] [--quiet] [--listen
//             [ADDRESS:]PORT]...
//   bbsad-ssh --host-key FILE --fingerprint
//   bbsad-ssh --host-key FILE --make-key
//
// A server for every caller (the serving core, serving/server.h, with
// ssh/protocol.h), on each address given and on the sockets that systemd
// hands in (LISTEN_FDS), with its callers' log on standard error unless
// --quiet. FILE is its host key (ssh/host_key.h),
// made at the first start when there is none and kept there; its
// fingerprint is in the log's first line. --fingerprint prints it and
// ends, and never makes a key; --make-key makes it when there is none,
// and prints it, so that it can be published before the first caller.
// --grace is the time from a connection to the screen (the serving
// core's grace time unless it is given, at most ssh/limits.h's).
//
// Status 0; 1 when the server cannot start or the key cannot be read or
// made; 2 for a wrong command line.

#include <cstdio>
#include <cstdlib>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <unistd.h>

#include "serving/libc_calls.h"
#include "serving/options.h"
#include "serving/server.h"
#include "ssh/host_key.h"
#include "ssh/limits.h"
#include "ssh/protocol.h"

namespace {

using calls = serving::libc_calls;

[[noreturn]] void usage() {
  std::fputs("usage: bbsad-ssh --host-key FILE [--hold SECONDS] "
             "[--grace SECONDS] [--charset cp437|utf-8|auto] [--quiet] "
             "[--listen [ADDRESS:]PORT]... | --host-key FILE --fingerprint "
             "| --host-key FILE --make-key\n",
             stderr);
  std::exit(2);
}

// Writes "bbsad-ssh: WHAT", then ": DETAIL" if any, and ends with status 1.
[[noreturn]] void refuse(const char *what, const char *detail = nullptr) {
  std::fprintf(stderr, "%s: %s%s%s\n", ssh::protocol::program, what,
               detail != nullptr ? ": " : "", detail != nullptr ? detail : "");
  std::exit(1);
}

// SHA256:..., as OpenSSH's ssh-keygen -l and its prompts write it.
char *fingerprint(ssh_key key) {
  ssh_key pub = nullptr;
  unsigned char *hash = nullptr;
  size_t length = 0;
  if (ssh_pki_export_privkey_to_pubkey(key, &pub) != SSH_OK ||
      ssh_get_publickey_hash(pub, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) !=
          0) {
    refuse("cannot take the host key's fingerprint");
  }
  char *f = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
  if (f == nullptr) {
    refuse("cannot take the host key's fingerprint");
  }
  ssh_clean_pubkey_hash(&hash);
  ssh_key_free(pub);
  return f;
}

serving::server<ssh::protocol, calls> many;

// The key exchanges offered, the first that both ends know taken: the
// post-quantum hybrids first, as the field's clients prefer them, then
// curve25519 and ECDH, each a fraction of a millisecond. No finite-field
// Diffie-Hellman, whose hundreds of milliseconds would stall every other
// caller of the one loop.
constexpr const char *key_exchanges[] = {
    "sntrup761x25519-sha512",       "sntrup761x25519-sha512@openssh.com",
    "mlkem768x25519-sha256",        "curve25519-sha256",
    "curve25519-sha256@libssh.org", "ecdh-sha2-nistp256",
    "ecdh-sha2-nistp384",           "ecdh-sha2-nistp521"};

// Those of key_exchanges that this libssh has, in their order, each
// tried alone on BIND: libssh refuses a list with none that it knows.
// The list is then BIND's.
bool offer_key_exchanges(ssh_bind bind) {
  char list[400];
  serving::text m(list, sizeof list - 1);
  for (const char *k : key_exchanges) {
    if (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_KEY_EXCHANGE, k) ==
        SSH_OK) {
      if (m.length() != 0) {
        m.put(',');
      }
      m.put(k);
    }
  }
  list[m.length()] = '\0';
  return m.length() != 0 &&
         ssh_bind_options_set(bind, SSH_BIND_OPTIONS_KEY_EXCHANGE, list) ==
             SSH_OK;
}

} // namespace

int main(int argc, char **argv) {
  serving::command_line c;
  long long grace = -1;
  const char *key_path = nullptr;
  bool print_fingerprint = false, make_key = false;
  for (long i = 1; i < argc; ++i) {
    if (serving::take_option<calls>(many, c, argc, argv, i, usage)) {
      continue;
    }
    const char *a = argv[i];
    if (serving::same(a, "--grace") && i + 1 < argc) {
      grace = serving::decimal(argv[++i], ssh_limits::most_grace_seconds);
      if (grace <= 0) {
        usage();
      }
    } else if (serving::same(a, "--host-key") && i + 1 < argc) {
      key_path = argv[++i];
    } else if (serving::same(a, "--charset") && i + 1 < argc) {
      if (!serving::charset_named(argv[++i], many.protocol.how)) {
        usage();
      }
    } else if (serving::same(a, "--fingerprint")) {
      print_fingerprint = true;
    } else if (serving::same(a, "--make-key")) {
      make_key = true;
    } else {
      usage();
    }
  }
  if (key_path == nullptr || *key_path == '\0' ||
      (print_fingerprint && make_key)) {
    usage();
  }
  if (ssh_init() != SSH_OK) {
    refuse("cannot start libssh");
  }
  // --fingerprint reads the key and never makes one; the server and
  // --make-key make it when there is none.
  ssh_server::key_result k = ssh_server::read_host_key(key_path);
  if (k.key == nullptr && k.missing && !print_fingerprint) {
    k = ssh_server::make_host_key(key_path);
    if (k.key == nullptr) {
      char b[4400];
      std::snprintf(b, sizeof b, "%s: %s", key_path, k.why);
      refuse("cannot make the host key", b);
    }
  } else if (k.key == nullptr) {
    char b[4400];
    std::snprintf(b, sizeof b, "%s: %s", key_path, k.why);
    refuse("cannot take the host key", b);
  }
  char *print = fingerprint(k.key);
  if (print_fingerprint || make_key) {
    std::printf("%s\n", print);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }

  serving::take_systemd_sockets<calls>(many, c, environ);
  if (!c.listening) {
    usage();
  }

  ssh_bind bind = ssh_bind_new();
  if (bind == nullptr) {
    refuse("cannot start libssh's server", "out of memory");
  }
  // No file but the options given: not libssh's system-wide server
  // configuration either, which a sysop may have written for another.
  const bool no = false;
  if (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no) !=
          SSH_OK ||
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, k.key) !=
          SSH_OK ||
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BANNER, "bbsad") != SSH_OK) {
    refuse("cannot take the host key", ssh_get_error(bind));
  }
  if (!offer_key_exchanges(bind)) {
    refuse("libssh has none of the key exchanges offered", ssh_get_error(bind));
  }
  many.protocol.bind = bind;
  many.protocol.fingerprint = print;
  serving::serving_options o = serving::options_of<calls>(c, environ);
  if (grace > 0) {
    o.t.grace = static_cast<unsigned>(grace) * 1000u;
  }
  many.run(o);
}
