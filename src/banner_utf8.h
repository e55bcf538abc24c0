#pragma once

#include "screen.h"

// The same screen for terminals that speak UTF-8: each graphic becomes its
// UTF-8 sequence; every other byte, CR, LF and the NUL among them, stays.

namespace utf8_parts {

struct glyph {
  char cp437;
  unsigned code_point;
};

constexpr glyph glyphs[] = {
    {cp437::light_shade, 0x2591},  {cp437::medium_shade, 0x2592},
    {cp437::dark_shade, 0x2593},   {cp437::top_left, 0x2554},
    {cp437::horizontal, 0x2550},   {cp437::top_right, 0x2557},
    {cp437::vertical, 0x2551},     {cp437::bottom_left, 0x255A},
    {cp437::bottom_right, 0x255D},
};

// Not constexpr: reaching it while the screen is encoded stops the build.
unsigned no_utf8_form_for(char ch);

// Every graphic of the screen lies in U+0800 to U+FFFF: three bytes each.
constexpr unsigned code_point(char ch) {
  if (static_cast<unsigned char>(ch) < 0x80) {
    return static_cast<unsigned char>(ch);
  }
  for (const glyph &g : glyphs) {
    if (g.cp437 == ch) {
      return g.code_point;
    }
  }
  return no_utf8_form_for(ch);
}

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
