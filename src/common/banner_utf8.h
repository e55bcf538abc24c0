#pragma once

#include "common/composed_banner.h"
#include "common/unicode.h"

// The same screen for terminals that speak UTF-8: each graphic becomes its
// UTF-8 sequence; every other byte, CR, LF and the NUL among them, stays.

namespace utf8_parts {

using unicode::code_point;

// Every graphic takes three bytes: it lies in U+0800 to U+FFFF.
constexpr bool every_graphic_in_three_bytes() {
  for (const unicode::graphic &g : unicode::graphics) {
    if (g.code_point < 0x800 || g.code_point > 0xFFFF) {
      return false;
    }
  }
  return true;
}
static_assert(every_graphic_in_three_bytes(),
              "a graphic's UTF-8 form is not three bytes");

template <unsigned N> constexpr unsigned length(const chars<N> &t) {
  unsigned n = 0;
  for (char ch : t.c) {
    n += code_point(ch) < 0x80 ? 1 : 3;
  }
  return n;
}

template <unsigned M, unsigned N> constexpr chars<M> encode(const chars<N> &t) {
  chars<M> u{};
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

constexpr unsigned banner_utf8_length = utf8_parts::length(composed_banner);
// The screen in UTF-8, as the compiler composes it: for banner_utf8, and
// for what holds it among other bytes.
constexpr auto composed_banner_utf8 =
    utf8_parts::encode<banner_utf8_length>(composed_banner);

extern "C" const chars<banner_utf8_length> banner_utf8;
