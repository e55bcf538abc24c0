#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iconv.h>
#include <set>
#include <string>
#include <vector>

#include "common/banner.h"
#include "common/banner_utf16.h"

namespace {

// Built with an explicit length because the screen has a NUL inside, where a plain C-string copy
// would stop.
const std::string text(banner.c, banner_length);

// From one character set to another by the system's converter.
std::string convert(const std::string &in_text, const char *from,
                    const char *to) {
  iconv_t cd = iconv_open(to, from);
  // iconv_open's error value is (iconv_t)-1.
  if (cd ==
      reinterpret_cast<iconv_t>(-1)) { // NOLINT(performance-no-int-to-ptr)
    ADD_FAILURE() << "iconv cannot convert " << from << " to " << to;
    return {};
  }
  // Four output bytes per input byte is ample for both uses: UTF-8 to code page 437 never grows,
  // and code page 437 to UTF-16 doubles.
  std::string in = in_text, out(4 * in_text.size(), '\0');
  char *ip = in.data(), *op = out.data();
  size_t il = in.size(), ol = out.size();
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  EXPECT_NE(r, static_cast<size_t>(-1)) << "unconvertible text";
  // iconv counts ol down as it writes, so what is left of it is the unused tail to cut off.
  out.resize(out.size() - ol);
  return out;
}

std::string to_cp437(const std::string &utf8) {
  return convert(utf8, "UTF-8", "CP437");
}

// The screen as it should look, one string per row.
const char *const rows[] = {
    "        762 MEGS!  ░░░▒▒▒▓▓▓  Quillanmoorcot  BBS  ▓▓▓▒▒▒░░░ 21 LINES!",
    "        ╔════════════════════════════════════════════════════════════╗",
    "        ║      This program is brought to you with the blessings     ║",
    "        ║           of Quillanmoorcot BBS and its Users.             ║",
    "        ║    Please feel free to call 24 hrs. a day 7 days a week    ║",
    "        ║      for the latest updates in Public Domain Software.     ║",
    "        ║       300 / 1200 / 2400 Baud Callers    212-555-0143       ║",
    "        ║     US Robotics HST 9600/19200/38400    212-555-0167       ║",
    "        ║ US Robotics Dual Std 9600 V32 Compat    212-555-0189       ║",
    "        ║           WE ARE THE FRIENDLIEST BBS IN THE WORLD!         ║",
    "        ╚════════════════════════════════════════════════════════════╝",
};

// The screen as the rows above say it is, in code page 437: the lead-in,
// the rows with what ends each, the NUL and the line feeds.
const std::string &golden() {
  static const std::string s = [] {
    std::string utf8 = "\n\r\n\r\n\r\n\r\n\r\n";
    for (const char *row : rows) {
      utf8 += row;
      // Compares pointers, not text, to find the last row. The NUL is made as a one-character
      // string because a literal starting with \0 would be appended as empty.
      utf8 += row == std::end(rows)[-1] ? std::string(1, '\0') + "\n\n\n\n\n"
                                        : "\r\n";
    }
    return to_cp437(utf8);
  }();
  return s;
}

// The line of this file that holds ROW, for a failure to name; 0 where
// the file cannot be read.
int line_of(const char *row) {
  std::ifstream in(__FILE__);
  const std::string quoted = std::string("\"") + row + "\"";
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.find(quoted) != std::string::npos) {
      return n;
    }
  }
  return 0;
}

// Row by row first, so that a failure names the row that differs and its
// line here; then the whole, byte for byte.
TEST(Banner, MatchesTheScreenByteForByte) {
  const std::string drawn = convert(text, "CP437", "UTF-8");
  const std::string ends("\r\n\0", 3);
  size_t at = drawn.find_first_not_of(ends);
  for (const char *row : rows) {
    const size_t end = std::min(drawn.find_first_of(ends, at), drawn.size());
    const std::string shown = at < end ? drawn.substr(at, end - at) : "";
    EXPECT_EQ(shown, row)
        << __FILE__ << ":" << line_of(row)
        << ": this row is not the screen's, which src/common/composed_banner.h "
           "composes: where the screen's change is meant, change the row here "
           "(a row that the screen adds goes before it; one that it drops may "
           "be this one)";
    at = drawn.find_first_not_of(ends, end);
  }
  EXPECT_EQ(text, golden())
      << "the screen is not the rows of " << __FILE__
      << " with its lead-in and end: where the change is meant, change them";
  EXPECT_EQ(banner.c[banner_length], '$');
}

// The Windows console's form of the screen: what iconv makes of it.
TEST(Banner, Utf16FormIsWhatIconvMakesOfTheScreen) {
  std::string units;
  for (char16_t u : banner_utf16.c) {
    // Low byte first, to match UTF-16LE: ╔, U+2554, gives 54 then 25. Naming the byte order also
    // keeps iconv from putting a byte order mark in front.
    units += static_cast<char>(u & 0xFF);
    units += static_cast<char>(u >> 8);
  }
  EXPECT_EQ(units, convert(text, "CP437", "UTF-16LE"));
}

// The rows above are the one independent statement of the screen; these
// checks catch a slip in them.
TEST(Banner, GoldenRowsHoldTheLayout) {
  const std::string &g = golden();
  std::vector<std::string> l;
  for (const char *row : rows) {
    // In code page 437 a character is one byte, so sizes and indexes below count columns; in UTF-8
    // a frame character takes three.
    l.push_back(to_cp437(row));
  }
  const auto is_number = [](const std::string &n) {
    for (size_t i = 0; i < n.size(); ++i) {
      if ((i == 3 || i == 7) ? n[i] != '-' : n[i] < '0' || n[i] > '9') {
        return false;
      }
    }
    return n.size() == 12;
  };
  const std::pair<const char *, std::function<bool()>> checks[] = {
      {"rows of 70 columns",
       [&] {
         return std::all_of(l.begin(), l.end(),
                            [](auto &s) { return s.size() == 70; });
       }},
      {"an 8-space margin on every row",
       [&] {
         return std::all_of(l.begin(), l.end(), [](auto &s) {
           return s.compare(0, 8, "        ") == 0;
         });
       }},
      {"frame edges in columns 9 and 70 on every row but the title",
       [&] {
         for (size_t i = 1; i < l.size(); ++i) {
           // Unsigned, because a plain char may be signed and would then never equal 0xC9 and the
           // like.
           unsigned char left = l[i][8], right = l[i][69];
           bool ok = i == 1              ? left == 0xC9 && right == 0xBB
                     : i == l.size() - 1 ? left == 0xC8 && right == 0xBC
                                         : left == 0xBA && right == 0xBA;
           if (!ok) {
             return false;
           }
         }
         return true;
       }},
      {"three different 12-character numbers, each in columns 51 to 62",
       [&] {
         std::multiset<std::string> s;
         for (const std::string &row : l) {
           if (is_number(row.substr(50, 12))) {
             s.insert(row.substr(50, 12));
           }
         }
         // The multiset counts repeats and the set drops them: three numbers with two alike give 3
         // and 2, and fail.
         return s.size() == 3 && std::set(s.begin(), s.end()).size() == 3;
       }},
      {"first byte LF", [&] { return g.front() == '\n'; }},
      {"one NUL, in column 71 of the last row, then five LF",
       [&] {
         // With 70-column rows the text has 807 bytes, so the last row starts at 807 - 6 - 70 =
         // 731, right after the CR LF at 729.
         return std::count(g.begin(), g.end(), '\0') == 1 &&
                g.substr(g.size() - 6) == std::string("\0\n\n\n\n\n", 6) &&
                g.size() - 6 - 70 == g.rfind("\r\n") + 2;
       }},
      {"no $ in the text", [&] { return g.find('$') == std::string::npos; }},
  };
  for (const auto &[what, holds] : checks) {
    EXPECT_TRUE(holds()) << what;
  }
}

} // namespace
