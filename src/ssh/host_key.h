#pragma once

// bbsad-ssh's host key, in a file of its own: read, or made when there is
// none and written whole or not at all. A key is taken only from a
// regular file that is its owner's alone (no permission for its group or
// others, as sshd asks) and only when it is as strong as the field asks
// (RSA of ssh_limits::rsa_bits or more; ed25519 and ECDSA); each refusal
// says which of these it is, and each failure to read says why: no such
// file, no permission, not a key, a key behind a passphrase. A FIFO or a
// device at the path is opened without waiting, and refused.
//
// A new key (ed25519) is written into a new file beside it, readable by
// its owner alone, every write checked, synced, linked to its name, and
// the directory synced, so that a full disk or a crash leaves the old
// state (no key) and never an empty or a cut one.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ssh/limits.h"

namespace ssh_server {

struct key_result {
  ssh_key key = nullptr;
  bool missing = false; // no file at the path
  char why[200] = {};   // else, when no key: what is wrong
};

namespace host_key_parts {

inline void say(key_result &r, const char *what, const char *detail) {
  std::snprintf(r.why, sizeof r.why, "%s%s%s", what,
                detail != nullptr ? ": " : "", detail != nullptr ? detail : "");
}

// Whether libssh asked for a passphrase: an encrypted key.
inline int asked(const char *, char *, size_t, int, int, void *userdata) {
  *static_cast<bool *>(userdata) = true;
  return -1;
}

// The bits of an RSA key's modulus, from its public key's wire form
// (the name, the exponent, the modulus, each a length and its bytes),
// which libssh writes in base64; 0 when it cannot be read.
inline unsigned rsa_bits(ssh_key key) {
  ssh_key pub = nullptr;
  char *b64 = nullptr;
  if (ssh_pki_export_privkey_to_pubkey(key, &pub) != SSH_OK ||
      ssh_pki_export_pubkey_base64(pub, &b64) != SSH_OK) {
    ssh_key_free(pub);
    return 0;
  }
  ssh_key_free(pub);
  unsigned char blob[2048];
  unsigned n = 0, bits = 0, have = 0;
  for (const char *p = b64; *p != '\0' && *p != '=' && n < sizeof blob; ++p) {
    const char c = *p;
    const int v = c >= 'A' && c <= 'Z'   ? c - 'A'
                  : c >= 'a' && c <= 'z' ? c - 'a' + 26
                  : c >= '0' && c <= '9' ? c - '0' + 52
                  : c == '+'             ? 62
                  : c == '/'             ? 63
                                         : -1;
    if (v < 0) {
      break;
    }
    bits = bits << 6 | static_cast<unsigned>(v);
    have += 6;
    if (have >= 8) {
      have -= 8;
      blob[n++] = static_cast<unsigned char>(bits >> have);
    }
  }
  ssh_string_free_char(b64);
  unsigned at = 0;
  unsigned long length = 0;
  for (int part = 0; part < 3; ++part) {
    if (at + 4 > n) {
      return 0;
    }
    length = static_cast<unsigned long>(blob[at]) << 24 |
             static_cast<unsigned long>(blob[at + 1]) << 16 |
             static_cast<unsigned long>(blob[at + 2]) << 8 | blob[at + 3];
    at += 4;
    if (length > n - at) {
      return 0;
    }
    if (part < 2) {
      at += static_cast<unsigned>(length);
    }
  }
  // The modulus, its leading zeros taken off.
  while (length > 0 && blob[at] == 0) {
    ++at;
    --length;
  }
  if (length == 0) {
    return 0;
  }
  unsigned top = blob[at], lead = 0;
  for (; (top & 0x80u) == 0; top <<= 1) {
    ++lead;
  }
  return static_cast<unsigned>(length) * 8 - lead;
}

} // namespace host_key_parts

// The key in PATH, or why not.
inline key_result read_host_key(const char *path) {
  using host_key_parts::say;
  key_result r;
  // Without waiting for a writer: a FIFO is refused, not waited on.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    r.missing = errno == ENOENT;
    say(r,
        errno == ENOENT   ? "no such file"
        : errno == EACCES ? "permission denied"
                          : "cannot open it",
        errno == ENOENT || errno == EACCES ? nullptr : std::strerror(errno));
    return r;
  }
  struct stat s = {};
  char text[16384];
  ssize_t length = 0;
  if (fstat(fd, &s) != 0) {
    say(r, "cannot read it", std::strerror(errno));
  } else if (!S_ISREG(s.st_mode)) {
    say(r,
        S_ISDIR(s.st_mode)    ? "a directory, not a regular file"
        : S_ISFIFO(s.st_mode) ? "a FIFO, not a regular file"
        : S_ISSOCK(s.st_mode) ? "a socket, not a regular file"
        : S_ISCHR(s.st_mode) || S_ISBLK(s.st_mode)
            ? "a device, not a regular file"
            : "not a regular file",
        nullptr);
  } else if ((s.st_mode & 077) != 0) {
    char mode[80];
    std::snprintf(mode, sizeof mode,
                  "mode %03o; chmod 600 it, or make a new one",
                  static_cast<unsigned>(s.st_mode & 0777));
    say(r, "open to its group or others, not its owner's alone", mode);
  } else if (s.st_size >= static_cast<off_t>(sizeof text)) {
    say(r, "not a key", "too long for one");
  } else {
    for (;;) {
      const ssize_t n = read(fd, text + length,
                             sizeof text - 1 - static_cast<size_t>(length));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        say(r, "cannot read it", std::strerror(errno));
        length = 0;
        break;
      }
      if (n == 0 || length + n >= static_cast<ssize_t>(sizeof text) - 1) {
        length += n;
        break;
      }
      length += n;
    }
  }
  close(fd);
  if (r.why[0] != '\0') {
    return r;
  }
  text[length < 0 ? 0 : length] = '\0';
  if (length <= 0) {
    say(r, "an empty file, not a key", "remove it, and a new one is made");
    return r;
  }
  bool passphrase = false;
  ssh_key key = nullptr;
  const int imported = ssh_pki_import_privkey_base64(
      text, nullptr, host_key_parts::asked, &passphrase, &key);
  explicit_bzero(text, static_cast<size_t>(length));
  if (imported != SSH_OK) {
    say(r,
        passphrase ? "a key behind a passphrase, which a server cannot type"
                   : "not a private key",
        nullptr);
    return r;
  }
  const enum ssh_keytypes_e type = ssh_key_type(key);
  const unsigned rsa =
      type == SSH_KEYTYPE_RSA ? host_key_parts::rsa_bits(key) : 0;
  if (type == SSH_KEYTYPE_RSA && rsa < ssh_limits::rsa_bits) {
    char bits[120];
    std::snprintf(bits, sizeof bits,
                  "an RSA key of %u bits, weaker than the %u that the field "
                  "asks at the least",
                  rsa, ssh_limits::rsa_bits);
    say(r, bits, nullptr);
    ssh_key_free(key);
    return r;
  }
  if (type != SSH_KEYTYPE_RSA && type != SSH_KEYTYPE_ED25519 &&
      type != SSH_KEYTYPE_ECDSA_P256 && type != SSH_KEYTYPE_ECDSA_P384 &&
      type != SSH_KEYTYPE_ECDSA_P521) {
    say(r, "a key of a kind that clients no longer take",
        ssh_key_type_to_char(type));
    ssh_key_free(key);
    return r;
  }
  r.key = key;
  return r;
}

// Makes a new key at PATH, where there was none; or why not. The key is
// written into a file of a name of its own beside PATH (readable by its
// owner alone), every write checked, synced, closed, linked to PATH, which
// never replaces a file there, and the folder synced. Two that make one at
// once (the key's own unit and the server's first start) both keep the
// one that was linked first; on a full disk or at any other failure the
// file is removed, and PATH is left as it was.
inline key_result make_host_key(const char *path) {
  using host_key_parts::say;
  key_result r;
  char made[4096], folder[4096];
  if (std::snprintf(made, sizeof made, "%s.XXXXXX", path) >=
      static_cast<int>(sizeof made)) {
    say(r, "its name is too long", nullptr);
    return r;
  }
  std::snprintf(folder, sizeof folder, "%s", path);
  char *slash = std::strrchr(folder, '/');
  if (slash == nullptr) {
    std::snprintf(folder, sizeof folder, ".");
  } else {
    slash[slash == folder ? 1 : 0] = '\0';
  }
  ssh_key key = nullptr;
  char *text = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK ||
      ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) !=
          SSH_OK) {
    ssh_key_free(key);
    say(r, "libssh cannot make one", nullptr);
    return r;
  }
  const char *failed = nullptr;
  int error = 0;
  const int fd = mkostemp(made, O_CLOEXEC);
  if (fd < 0) {
    failed = "cannot make a file beside it";
    error = errno;
  }
  const size_t length = std::strlen(text);
  for (size_t done = 0; failed == nullptr && done < length;) {
    const ssize_t n = write(fd, text + done, length - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      failed = "cannot write it";
      error = n == 0 ? ENOSPC : errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  explicit_bzero(text, length);
  ssh_string_free_char(text);
  if (failed == nullptr && fsync(fd) != 0) {
    failed = "cannot sync it";
    error = errno;
  }
  if (fd >= 0 && close(fd) != 0 && failed == nullptr) {
    failed = "cannot write it";
    error = errno;
  }
  bool theirs = false; // another made it first
  if (failed == nullptr && link(made, path) != 0) {
    if (errno == EEXIST) {
      theirs = true;
    } else if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) {
      // A file system without links: renamed, as the next best.
      if (rename(made, path) != 0) {
        failed = "cannot give it its name";
        error = errno;
      }
    } else {
      failed = "cannot give it its name";
      error = errno;
    }
  }
  if (fd >= 0) {
    unlink(made); // a name of its own, or the file itself on a failure
  }
  ssh_key_free(theirs || failed != nullptr ? key : nullptr);
  if (failed != nullptr) {
    say(r, failed, std::strerror(error));
    return r;
  }
  if (theirs) {
    return read_host_key(path);
  }
  // The link and the removal kept only once the folder is synced.
  const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || fsync(dir) != 0) {
    error = errno;
    if (dir >= 0) {
      close(dir);
    }
    ssh_key_free(key);
    say(r, "cannot sync its folder", std::strerror(error));
    return r;
  }
  close(dir);
  r.key = key;
  return r;
}

} // namespace ssh_server
