#pragma once

// What a server says when it cannot start, on standard error, before it
// ends: what it could not do, and the error in words, for the errors that
// the calls of its start can meet; any other by its number. Errors are
// the kernel's numbers, which the C library's errno has too.

#include <asm/errno.h>

#include "serving/text.h"

namespace serving {

// ERROR, minus the kernel's error number, in words.
inline void put_error(text &m, long error) {
  struct named {
    long number;
    const char *words;
  };
  static constexpr named names[] = {
      {EADDRINUSE, "address already in use"},
      {EADDRNOTAVAIL, "address not available"},
      {EACCES, "permission denied"},
      {EAFNOSUPPORT, "address family not supported"},
      {EMFILE, "too many open files"},
      {ENFILE, "too many open files in the system"},
      {ENOMEM, "out of memory"},
      {ENOBUFS, "no buffer space available"},
      {ENOSPC, "the limit of watched files reached"},
      {EPERM, "operation not permitted"},
      {EINVAL, "invalid argument"},
  };
  for (const named &n : names) {
    if (n.number == -error) {
      m.put(n.words);
      return;
    }
  }
  m.put("error ");
  m.number(static_cast<unsigned>(-error));
}

// Writes "PROGRAM: WHAT", then NUMBER if it is one, then ": " and the
// error if ERROR is one (minus an error number), through CALLS, and ends
// with STATUS.
template <class Calls>
[[noreturn, gnu::noinline, gnu::cold]] void
fail(const char *program, const char *what, long error = 0, long number = -1,
     int status = 1) {
  char b[200];
  text m(b, sizeof b);
  m.put(program);
  m.put(": ");
  m.put(what);
  if (number >= 0) {
    m.number(static_cast<unsigned>(number));
  }
  if (error < 0) {
    m.put(": ");
    put_error(m, error);
  }
  m.put('\n');
  Calls::write(2, m.data(), m.length());
  Calls::exit(status);
}

} // namespace serving
