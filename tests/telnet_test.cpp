/*
 * Feeds byte strings to the telnet input filter and to the reader of a terminal's answer, and
 * address texts to the listen address parser, and compares the results with tables. The two stream
 * helpers keep one parser object across the pieces of a case, so a sequence cut between pieces
 * must carry its state over. A new call starts a new parser, which keeps cases independent.
 * Failures carry the case's description or text, since the loops share one assertion line.
 */
#include <gtest/gtest.h>

#include <string>

#include "serving/address.h"
#include "telnet/charset.h"
#include "telnet/telnet_input.h"

namespace {

// The keys in what a caller sends, fed to one telnet_input in the pieces
// given, as reads may split it.
std::string keys(std::initializer_list<std::string> pieces) {
  telnet_input in;
  std::string k;
  for (const std::string &p : pieces) {
    for (char c : p) {
      // The cast keeps byte 0xFF at 255; where char is signed it would otherwise be -1. For IAC
      // IAC the first byte yields nothing and the second is kept, giving a single 0xFF.
      if (in.key(static_cast<unsigned char>(c))) {
        k += c;
      }
    }
  }
  return k;
}

TEST(TelnetInput, TellsKeysFromTheClientsCommands) {
  using namespace std::string_literals;
  // An initializer_list does not own its strings: they live as long as the array below because
  // they are initialised in place there. Go through the cases by reference.
  struct Case {
    const char *what;
    std::initializer_list<std::string> sent;
    std::string keys;
  };
  // Strings holding \x00 need the s suffix, or the conversion from a C string would stop at the
  // NUL. The last case keeps "abc" in a piece of its own because "\x18abc" would be read as one
  // long hex escape.
  const Case cases[] = {
      {"plain keys", {"ab\r\n"}, "ab\r\n"},
      {"WILL, WONT, DO, DONT and an option",
       {"\xff\xfb\x18\xff\xfc\x01\xff\xfd\x03\xff\xfe\x1f"},
       ""},
      {"a negotiation, then a key", {"\xff\xfd\x01x"}, "x"},
      {"a subnegotiation with NUL and 0xFF inside",
       {"\xff\xfa\x1f\x00\x50\xff\xff\x19\xff\xf0"s},
       ""},
      {"other commands: NOP, IP, AYT", {"\xff\xf1\xff\xf4\xff\xf6"}, ""},
      {"IAC IAC stands for the byte 0xFF", {"\xff\xff"}, "\xff"},
      {"a command split across reads", {"\xff", "\xfd", "\x01", "y"}, "y"},
      {"a subnegotiation split across reads, then a key",
       {"\xff\xfa\x18", "\x00xterm\xff"s, "\xf0", "z"},
       "z"},
      {"an option byte that looks like a key", {"\xff\xfbq"}, ""},
      {"a subnegotiation never ended swallows everything",
       {"\xff\xfa\x18", "abc"},
       ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(keys(c.sent), c.keys) << c.what;
  }
}

// What a terminal's answer makes of each byte of the caller's data: "."
// part of an answer so far, "k" a key, "U" the end of a UTF-8 terminal's
// answer, "S" of any other's; fed to one answer in the pieces given.
std::string told(std::initializer_list<std::string> pieces) {
  telnet::answer a;
  std::string r;
  for (const std::string &p : pieces) {
    for (char c : p) {
      // The result of take indexes this string, so its values 0 to 3 must stay in the order: part
      // of an answer, key, UTF-8, other charset.
      r += ".kUS"[a.take(static_cast<unsigned char>(c))];
    }
  }
  return r;
}

TEST(Answer, TellsTheTerminalsCharsetFromKeys) {
  // The expected strings allow this column one digit, and the case with 0002 expects "U" while
  // column 3 expects "S", so the table holds only for a value of 2.
  const std::string column = std::to_string(telnet::utf8_column);
  struct Case {
    const char *what;
    std::initializer_list<std::string> sent;
    std::string told;
  };
  // A number may have four digits, leading zeros included. In "\x1b[12345;2R" the first six bytes
  // count as answer, the 5 breaks it, and the last four bytes are keys. Bytes already marked "."
  // stay so.
  const Case cases[] = {
      {"UTF-8", {"\x1b[22;" + column + "R"}, "......U"},
      {"a single-byte code page", {"\x1b[1;3R"}, ".....S"},
      {"the widest numbers", {"\x1b[9999;0002R"}, "...........U"},
      {"split across reads", {"\x1b", "[2", "5;", column, "R"}, "......U"},
      {"a key before it", {"x\x1b[1;3R"}, "k.....S"},
      {"an arrow key is keys", {"\x1b[A"}, "..k"},
      {"Escape, then a key", {"\x1bx"}, ".k"},
      {"no row", {"\x1b[;2R"}, "..kkk"},
      {"no column", {"\x1b[1;R"}, "....k"},
      {"a row too long", {"\x1b[12345;2R"}, "......kkkk"},
      {"a column too long", {"\x1b[1;00002R"}, "........kk"},
      {"after a broken one, another is taken",
       {"\x1b[1x", "\x1b[1;3R"},
       "...k.....S"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(told(c.sent), c.told) << c.what;
  }
}

TEST(ListenAddress, TakesThePortWithOrWithoutAnAddress) {
  struct Case {
    const char *text;
    listen_address::family_t family;
    unsigned short port;
    unsigned char addr[16];
  };
  // Address bytes are in network order, and those not listed are zero. In fe80::1:2 the groups 1
  // and 2 fill the last four bytes as 0, 1, 0, 2, and "::" supplies the zeros before them.
  const Case cases[] = {
      {"2323", listen_address::any, 2323, {}},
      {"127.0.0.1:23", listen_address::ipv4, 23, {127, 0, 0, 1}},
      {"0.0.0.0:65535", listen_address::ipv4, 65535, {}},
      {"[::]:2323", listen_address::ipv6, 2323, {}},
      {"[::1]:2323",
       listen_address::ipv6,
       2323,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"[fe80::1:2]:7",
       listen_address::ipv6,
       7,
       {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2}},
      {"[1:2:3:4:5:6:7:8]:1",
       listen_address::ipv6,
       1,
       {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
      {"[2001:db8::]:80",
       listen_address::ipv6,
       80,
       {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    listen_address a;
    // A refused text ends the whole test here, so the fields are not compared after a failed
    // parse.
    ASSERT_TRUE(parse_listen_address(c.text, a)) << c.text;
    EXPECT_EQ(a.family, c.family) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
    // Built from a range, the strings keep their NUL bytes. All 16 bytes count, so an IPv4 address
    // must leave the 12 after its own four at zero.
    EXPECT_EQ(std::string(a.addr, a.addr + 16),
              std::string(c.addr, c.addr + 16))
        << c.text;
  }
}

TEST(ListenAddress, RefusesWhatIsNoAddress) {
  // Ports run from 1 to 65535, so 0 and 65536 sit just outside. An IPv6 address needs its brackets
  // and eight groups, or fewer with a single "::"; the last text has eight groups already, which
  // leaves "::" nothing to stand for.
  for (const char *text : {"",
                           "0",
                           "65536",
                           "99999999",
                           "-1",
                           "23x",
                           ":23",
                           "localhost:23",
                           "1.2.3:23",
                           "1.2.3.4.5:23",
                           "256.0.0.1:23",
                           "1.2.3.4:",
                           "[::1]",
                           "::1:23",
                           "[::1:23",
                           "[1::2::3]:23",
                           "[1:2:3:4:5:6:7:8:9]:23",
                           "[1:2:3:4:5:6:7]:23",
                           "[12345::]:23",
                           "[1:]:23",
                           "[:1]:23",
                           "[g::]:23",
                           "[1:2:3:4::5:6:7:8]:23"}) {
    listen_address a;
    EXPECT_FALSE(parse_listen_address(text, a)) << '"' << text << '"';
  }
}

} // namespace
