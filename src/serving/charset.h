#pragma once

// Which screen a caller's terminal draws: the screen in code page 437,
// or bbsad-utf8's, the same picture in UTF-8. A name from the client
// says nothing of the character set that its user has set, so the line
// asks the terminal itself, after the screen: a character that takes
// one column in UTF-8 and two in a single-byte code page, then the
// cursor position report (ESC [ 6 n) that every ANSI terminal answers
// (ESC [ row ; column R). What the question drew is erased at once, and
// the cursor put back where the screen left it. To an answer of UTF-8
// during the hold, the line sends the redraw: a cleared screen, then the
// screen in UTF-8.
//
// Both servers ask it so, a telnet line and an SSH caller with a pty;
// everything here is composed by the compiler.

#include "common/banner.h"
#include "common/banner_utf8.h"

namespace serving {

// --charset: ask the terminal (auto, the default), or the one a sysop
// knows that the callers' terminals draw.
enum class charset : unsigned char { ask, cp437, utf8 };
// What --charset and the callers' log call each, in the order above.
constexpr const char *charset_names[] = {"auto", "cp437", "utf-8"};
constexpr unsigned charsets = sizeof charset_names / sizeof *charset_names;

namespace charset_parts {

// The decimal digits of V.
template <unsigned V> constexpr auto digits() {
  constexpr chars<1> last = {{static_cast<char>('0' + V % 10)}};
  if constexpr (V < 10) {
    return last;
  } else {
    return digits<V / 10>() + last;
  }
}

// The columns that the screen's last row takes, where it leaves the
// cursor: what follows its last CR, but for the line feeds and the NUL,
// which a terminal draws nothing for.
constexpr unsigned end_column() {
  unsigned column = 0;
  for (char c : composed_banner.c) {
    if (c == '\r') {
      column = 0;
    } else if (c != '\n' && c != '\0') {
      ++column;
    }
  }
  return column;
}

// "£", U+00A3: both of its bytes are printable in code page 437 and in
// Latin-1 alike, and a terminal of East Asian widths draws it narrow.
constexpr auto probe = lit("\xC2\xA3");

} // namespace charset_parts

// From the first column: the probe, the question, the probe erased, and
// the cursor back where the screen left it.
constexpr auto question =
    lit("\r") + charset_parts::probe + lit("\x1B[6n\r\x1B[K\x1B[") +
    charset_parts::digits<charset_parts::end_column()>() + lit("C");

// The column that a UTF-8 terminal answers: the probe is one character.
constexpr unsigned utf8_column = 2;

// Home and clear, before the screen is drawn again in UTF-8.
constexpr auto clear = lit("\x1B[H\x1B[2J");

static_assert(charset_parts::end_column() + 1 < 80,
              "the screen leaves the cursor past an 80-column terminal");

// The terminal's answer, told from keys, one byte of the caller's data
// at a time (a telnet line's commands taken out): ESC [ row ; column R,
// each number of one to four digits.
class answer {
public:
  enum result : unsigned char {
    partial,     // part of an answer, so far
    key,         // no answer: the byte, and those before it, are keys
    utf8,        // the whole answer, from a UTF-8 terminal
    single_byte, // the whole answer, from any other
  };

  constexpr result take(unsigned char c) {
    const bool digit = c >= '0' && c <= '9';
    switch (state_) {
    case state::escape:
      return c == 0x1B ? go(state::bracket) : key;
    case state::bracket:
      return c == '[' ? go(state::row) : restart();
    case state::row:
      if (digit && digits_ < 4) {
        ++digits_;
        return partial;
      }
      if (c == ';' && digits_ > 0) {
        digits_ = 0;
        return go(state::column);
      }
      return restart();
    case state::column:
      if (digit && digits_ < 4) {
        ++digits_;
        column_ = column_ * 10 + (c - '0');
        return partial;
      }
      if (c == 'R' && digits_ > 0) {
        const bool is_utf8 = column_ == utf8_column;
        restart();
        return is_utf8 ? utf8 : single_byte;
      }
      return restart();
    }
    return key;
  }

private:
  enum class state : unsigned char { escape, bracket, row, column };

  constexpr result go(state s) {
    state_ = s;
    return partial;
  }

  constexpr result restart() {
    *this = answer{};
    return key;
  }

  state state_ = state::escape;
  unsigned char digits_ = 0;
  unsigned short column_ = 0;
};

} // namespace serving
