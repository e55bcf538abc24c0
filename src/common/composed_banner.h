#pragma once

#include "common/chars.h"
#include "common/cp437.h"

// The advertisement screen, composed from its pieces in code page 437, one
// byte per column: composed_banner, the bytes that every program writes in
// one encoding or another. Every width is checked here, when the program
// is built, and every other fact of the screen (its lengths in each
// encoding, its rows, the display file's size and height) is derived from
// it.

namespace banner_parts {

constexpr auto crlf = lit("\r\n");

// One row: the 8-space margin, then 62 columns of content.
template <unsigned N> constexpr chars<70> row(const chars<N> &content) {
  static_assert(N == 62, "a row holds 62 columns after its margin");
  return rep<8>(' ') + content;
}

// A field inside the frame: spaces on the left, content, spaces on the right.
template <unsigned Left, unsigned Right, unsigned N>
constexpr chars<60> field(const chars<N> &content) {
  static_assert(Left + N + Right == 60, "a field is 60 columns wide");
  return rep<Left>(' ') + content + rep<Right>(' ');
}

// NNN-555-01NN, "#" standing for a digit: the range kept for fiction, so
// the screen never shows a real subscriber's number.
constexpr bool is_fictional_dial_in(const chars<12> &n) {
  const char form[] = "###-555-01##";
  for (unsigned i = 0; i < 12; ++i) {
    if (form[i] == '#' ? n.c[i] < '0' || n.c[i] > '9' : n.c[i] != form[i]) {
      return false;
    }
  }
  return true;
}

template <unsigned N> constexpr chars<12> dial_in(const char (&s)[N]) {
  static_assert(N - 1 == 12, "a dial-in number is 12 characters");
  return lit(s);
}

// The modem table: each class ends in field column 37, four spaces, the
// number in field columns 42 to 53, and seven spaces close the field.
template <unsigned Left, unsigned N>
constexpr chars<60> modem(const chars<N> &modem_class,
                          const chars<12> &number) {
  static_assert(Left + N == 37, "a modem class ends in field column 37");
  return field<Left, 7>(modem_class + rep<4>(' ') + number);
}

constexpr auto number_1 = dial_in("212-555-0143");
constexpr auto number_2 = dial_in("212-555-0167");
constexpr auto number_3 = dial_in("212-555-0189");
static_assert(is_fictional_dial_in(number_1) &&
              is_fictional_dial_in(number_2) && is_fictional_dial_in(number_3));
static_assert(!(number_1 == number_2) && !(number_1 == number_3) &&
                  !(number_2 == number_3),
              "three different numbers");

constexpr auto ramp_up = rep<3>(cp437::light_shade) +
                         rep<3>(cp437::medium_shade) +
                         rep<3>(cp437::dark_shade);
constexpr auto ramp_down = rep<3>(cp437::dark_shade) +
                           rep<3>(cp437::medium_shade) +
                           rep<3>(cp437::light_shade);

constexpr auto title = lit("762 MEGS!") + rep<2>(' ') + ramp_up + rep<2>(' ') +
                       lit("Quillanmoorcot") + rep<2>(' ') + lit("BBS") +
                       rep<2>(' ') + ramp_down + rep<1>(' ') + lit("21 LINES!");
static_assert(title.size == 62, "the title spans the frame's columns");

constexpr auto top = rep<1>(cp437::top_left) + rep<60>(cp437::horizontal) +
                     rep<1>(cp437::top_right);
constexpr auto bottom = rep<1>(cp437::bottom_left) +
                        rep<60>(cp437::horizontal) +
                        rep<1>(cp437::bottom_right);

constexpr chars<70 + 2> framed(const chars<60> &f) {
  return row(rep<1>(cp437::vertical) + f + rep<1>(cp437::vertical)) + crlf;
}

// One LF, then five CR LF.
constexpr auto lead_in = lit("\n") + crlf + crlf + crlf + crlf + crlf;
static_assert(lead_in.size == 11);

} // namespace banner_parts

constexpr auto composed_banner = [] {
  using namespace banner_parts;
  return lead_in + row(title) + crlf + row(top) + crlf +
         framed(field<6, 5>(
             lit("This program is brought to you with the blessings"))) +
         framed(field<11, 13>(lit("of Quillanmoorcot BBS and its Users."))) +
         framed(field<4, 4>(
             lit("Please feel free to call 24 hrs. a day 7 days a week"))) +
         framed(field<6, 5>(
             lit("for the latest updates in Public Domain Software."))) +
         framed(modem<7>(lit("300 / 1200 / 2400 Baud Callers"), number_1)) +
         framed(modem<5>(lit("US Robotics HST 9600/19200/38400"), number_2)) +
         framed(
             modem<1>(lit("US Robotics Dual Std 9600 V32 Compat"), number_3)) +
         framed(field<11, 9>(lit("WE ARE THE FRIENDLIEST BBS IN THE WORLD!"))) +
         row(bottom) + rep<1>('\0') + rep<5>('\n');
}();

static_assert(composed_banner.size == 807, "the screen is 807 bytes");
static_assert(count(composed_banner, '$') == 0, "the screen holds no \"$\"");
