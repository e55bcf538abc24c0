#pragma once

#include "unicode.h"

// The same screen for terminals that speak UTF-8: each graphic becomes its
// UTF-8 sequence; every other byte, CR, LF and the NUL among them, stays.

namespace utf8_parts {

using unicode::code_point;

// Every graphic takes three bytes: it lies in U+0800 to U+FFFF.
template <unsigned N> constexpr unsigned length(const text<N> &t) {
  unsigned n = 0;
  for (char ch : t.c) {
    n += code_point(ch) < 0x80 ? 1 : 3;
  }
  return n;
}

template <unsigned M, unsigned N> constexpr text<M> encode(const text<N> &t) {
  text<M> u{};
  unsigned at = 0;
  for (char ch : t.c) {
    unsigned cp = code_point(ch);
    if (cp < 0x80) {
      u.c[at++] = ch;
    } else {
      u.c[at++] = static_cast<char>(0xE0 | cp >> 12);
      u.c[at++] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      u.c[at++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return u;
}

} // namespace utf8_parts

constexpr unsigned banner_utf8_length = utf8_parts::length(screen);

extern "C" const text<banner_utf8_length> banner_utf8;
