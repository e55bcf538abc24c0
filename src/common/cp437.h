#pragma once

// The characters of code page 437 above ASCII that the screen draws with,
// each by its byte: the shades and the double lines.

namespace cp437 {
constexpr char light_shade = char(0xB0);
constexpr char medium_shade = char(0xB1);
constexpr char dark_shade = char(0xB2);
constexpr char top_left = char(0xC9);
constexpr char horizontal = char(0xCD);
constexpr char top_right = char(0xBB);
constexpr char vertical = char(0xBA);
constexpr char bottom_left = char(0xC8);
constexpr char bottom_right = char(0xBC);
} // namespace cp437
