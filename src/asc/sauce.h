#pragma once

#include "common/chars.h"

// A SAUCE record: the 128-byte trailer that art viewers and BBS software
// read at the end of a display file, after its end-of-file mark, to learn
// what the file is and how to show it. Every field has its fixed width and
// place; numbers are little-endian.

namespace sauce {

// Text fields are padded with spaces, TInfoS with NULs.
template <unsigned Width, unsigned N>
constexpr chars<Width> padded(const char (&s)[N], char pad = ' ') {
  static_assert(N - 1 <= Width, "the text is wider than its field");
  return lit(s) + rep<Width - (N - 1)>(pad);
}

template <unsigned Bytes> constexpr chars<Bytes> number(unsigned long v) {
  chars<Bytes> t{};
  for (unsigned i = 0; i < Bytes; ++i) {
    t.c[i] = static_cast<char>(v >> (8 * i) & 0xFF);
  }
  return t;
}

// What the record says of a file of characters.
struct Character {
  unsigned long file_size; // the bytes before the end-of-file mark
  unsigned columns, rows;
  unsigned char flags;
};

template <unsigned T, unsigned A, unsigned G, unsigned S>
constexpr chars<128> record(const char (&title)[T], const char (&author)[A],
                            const char (&group)[G], const chars<8> &date,
                            const Character &c, const char (&font)[S]) {
  return lit("SAUCE")              // ID
         + lit("00")               // version
         + padded<35>(title)       // Title
         + padded<20>(author)      // Author
         + padded<20>(group)       // Group
         + date                    // Date, CCYYMMDD
         + number<4>(c.file_size)  // FileSize
         + number<1>(1)            // DataType: character
         + number<1>(0)            // FileType: ASCII
         + number<2>(c.columns)    // TInfo1: columns
         + number<2>(c.rows)       // TInfo2: rows
         + number<2>(0)            // TInfo3: unused
         + number<2>(0)            // TInfo4: unused
         + number<1>(0)            // Comments: no comment block
         + number<1>(c.flags)      // TFlags
         + padded<22>(font, '\0'); // TInfoS: the font's name
}

// TFlags: bits 1 and 2 the letter spacing, bits 3 and 4 the aspect ratio.
constexpr unsigned char nine_pixel_letters = 2 << 1;
constexpr unsigned char legacy_aspect_ratio = 1 << 3;

} // namespace sauce
