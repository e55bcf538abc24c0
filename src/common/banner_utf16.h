#pragma once

#include "common/banner.h"
#include "common/unicode.h"

// The same screen in UTF-16, as the Windows console's wide-character write
// gets it: one 16-bit unit a character, since every graphic lies in the
// Basic Multilingual Plane. CR, LF and the NUL stay. The Windows program
// makes it at run time from code page 437; the tests check against this.

template <unsigned N> struct wide_chars {
  char16_t c[N];
  static constexpr unsigned size = N;
};

constexpr bool every_graphic_in_one_unit() {
  for (const unicode::graphic &g : unicode::graphics) {
    if (g.code_point > 0xFFFF) {
      return false;
    }
  }
  return true;
}
static_assert(every_graphic_in_one_unit(), "a graphic needs a surrogate pair");

template <unsigned N> constexpr wide_chars<N> to_utf16(const chars<N> &t) {
  wide_chars<N> w{};
  for (unsigned i = 0; i < N; ++i) {
    w.c[i] = static_cast<char16_t>(unicode::code_point(t.c[i]));
  }
  return w;
}

extern "C" const wide_chars<banner_length> banner_utf16;
