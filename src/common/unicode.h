#pragma once

#include "common/cp437.h"

// The Unicode code point of each character of the screen: ASCII stays as it
// is, CR, LF and the NUL among it; each graphic has its own code point.

namespace unicode {

struct graphic {
  char cp437;
  unsigned code_point;
};

constexpr graphic graphics[] = {
    {cp437::light_shade, 0x2591},  {cp437::medium_shade, 0x2592},
    {cp437::dark_shade, 0x2593},   {cp437::top_left, 0x2554},
    {cp437::horizontal, 0x2550},   {cp437::top_right, 0x2557},
    {cp437::vertical, 0x2551},     {cp437::bottom_left, 0x255A},
    {cp437::bottom_right, 0x255D},
};

// Not constexpr: reaching it while a screen is encoded stops the build.
unsigned no_unicode_form_for(char ch);

constexpr unsigned code_point(char ch) {
  if (static_cast<unsigned char>(ch) < 0x80) {
    return static_cast<unsigned char>(ch);
  }
  for (const graphic &g : graphics) {
    if (g.cp437 == ch) {
      return g.code_point;
    }
  }
  return no_unicode_form_for(ch);
}

} // namespace unicode
