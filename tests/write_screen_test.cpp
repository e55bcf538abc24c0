/*
 * Checks which of two writers write_screen sends the banner through and what it returns, then
 * checks api_writer on its own. Each table row pairs a console writer with a byte writer, and the
 * lambdas collect what each one takes. Both collected texts are compared with the row, so output
 * that goes to the wrong writer, or to both, fails the test.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/banner_utf16.h"
#include "takes.h"
#include "windows/write_screen.h"

namespace {

using namespace takes;

struct Case {
  const char *name;
  Take console, bytes;
  // What should arrive: how many UTF-16 units on the console, how many
  // bytes through the byte write.
  unsigned long units, byte_count;
  bool has_wide; // whether the UTF-16 form could be made
  bool ok;       // what write_screen says
};

// Bytes are expected only where the console took nothing. In the last row it took 100 units, so
// byte_count is 0 and the result false, although the byte writer would have taken everything.
const Case cases[] = {
    {"a file or a pipe, which refuses the wide write", fails, everything, 0,
     banner_length, true, true},
    {"a file that fails", fails, fails, 0, 0, true, false},
    {"no UTF-16 form: the bytes", everything, everything, 0, banner_length,
     false, true},
    {"no UTF-16 form, and the bytes fail", everything, fails, 0, 0, false,
     false},
    {"a console that takes it", everything, fails, banner_length, 0, true,
     true},
    {"a console that takes none of it gets the bytes", nothing, everything, 0,
     banner_length, true, true},
    {"a console that takes part, then fails, is not written again",
     hundred_then_fails, everything, 100, 0, true, false},
};

TEST(WriteScreen, ChoosesTheConsoleOrTheBytes) {
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string units;
    std::string bytes;
    unsigned console_calls = 0, byte_calls = 0;
    const auto console = [&](const char16_t *p, unsigned long n) -> long {
      EXPECT_TRUE(c.has_wide) << "wrote a UTF-16 form that was not made";
      const long taken = c.console(console_calls++, n);
      if (taken > 0) {
        units.append(p, static_cast<size_t>(taken));
      }
      // Past banner_length calls the writer reports failure, so a loop that keeps retrying a
      // writer that takes nothing still ends.
      return console_calls > banner_length ? -1 : taken;
    };
    const auto write_bytes = [&](const char *p, unsigned long n) -> long {
      const long taken = c.bytes(byte_calls++, n);
      if (taken > 0) {
        bytes.append(p, static_cast<size_t>(taken));
      }
      return byte_calls > banner_length ? -1 : taken;
    };
    EXPECT_EQ(write_screen(c.has_wide, console, banner_utf16.c, write_bytes,
                           banner.c),
              c.ok);
    EXPECT_EQ(units, std::u16string(banner_utf16.c, c.units));
    EXPECT_EQ(bytes, std::string(banner.c, c.byte_count));
  }
}

// The Windows API's write, as the program hands it to write_all: what it
// took when it succeeded, whether in part or all, and -1 when it failed.
TEST(WriteScreen, ApiWriterGivesWhatTheCallTook) {
  struct Call {
    int ok;
    unsigned long takes;
    long expected;
  };
  // The last call fails yet reports 100 taken, so the expected -1 shows that the count is ignored
  // on failure. A success that took 0 must stay 0.
  for (const Call &c : {Call{1, banner_length, banner_length},
                        Call{1, 100, 100}, Call{1, 0, 0}, Call{0, 100, -1}}) {
    SCOPED_TRACE(c.takes);
    const auto api = [&c](void *handle, const char16_t *at, unsigned long n,
                          unsigned long *taken, void *reserved) {
      EXPECT_EQ(handle, &banner_utf16);
      // Starting 7 units in shows that the pointer and the shortened count are passed on as given.
      EXPECT_EQ(at, banner_utf16.c + 7);
      EXPECT_EQ(n, banner_length - 7);
      EXPECT_EQ(reserved, nullptr);
      *taken = c.takes;
      return c.ok;
    };
    // The handle is only compared by address and not written through, so the address of a const
    // object can stand in for one.
    const api_writer write{
        api, const_cast<void *>(static_cast<const void *>(&banner_utf16))};
    EXPECT_EQ(write(banner_utf16.c + 7, banner_length - 7), c.expected);
  }
}

} // namespace
