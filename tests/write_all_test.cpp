#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "banner.h"
#include "banner_utf16.h"
#include "write_all.h"

namespace {

// A writer of the test's own: how many units it takes on each call, where
// a negative number is a failed call.
struct Writer {
  const char *name;
  long (*take)(unsigned call, unsigned long offered);
  unsigned long delivered; // what should arrive, from the start
  unsigned max_calls;
};

const Writer writers[] = {
    {"takes everything", [](unsigned, unsigned long n) { return long(n); },
     banner_length, 1},
    {"takes one unit a call", [](unsigned, unsigned long) { return 1L; },
     banner_length, banner_length},
    {"takes 100, then fails",
     [](unsigned call, unsigned long) { return call == 0 ? 100L : -1L; }, 100,
     2},
    {"takes nothing", [](unsigned, unsigned long) { return 0L; }, 0, 1},
    {"fails at once", [](unsigned, unsigned long) { return -1L; }, 0, 1},
};

template <class Unit> class WriteAll : public ::testing::Test {};

template <class Unit> const Unit *screen();
template <> const char *screen<char>() { return banner.c; }
template <> const char16_t *screen<char16_t>() { return banner_utf16.c; }

using Units = ::testing::Types<char, char16_t>;
TYPED_TEST_SUITE(WriteAll, Units);

TYPED_TEST(WriteAll, DeliversInOrderAndReportsWhatWasLeft) {
  using Unit = TypeParam;
  const Unit *text = screen<Unit>();
  for (const Writer &w : writers) {
    SCOPED_TRACE(w.name);
    std::basic_string<Unit> arrived;
    unsigned calls = 0;
    const auto write = [&](const Unit *p, unsigned long n) -> long {
      EXPECT_EQ(p, text + arrived.size()) << "not from where it stopped";
      EXPECT_EQ(n, banner_length - arrived.size()) << "not all of the rest";
      const long taken = w.take(calls++, n);
      if (calls > banner_length + 1) {
        return -1; // a loop that never ends would stop here
      }
      if (taken > 0 && static_cast<unsigned long>(taken) <= n) {
        arrived.append(p, static_cast<size_t>(taken));
      }
      return taken;
    };
    const unsigned long left = write_all(write, text, banner_length);
    EXPECT_LE(calls, w.max_calls);
    EXPECT_EQ(arrived, std::basic_string<Unit>(text, w.delivered));
    EXPECT_EQ(left, banner_length - w.delivered);
  }
}

} // namespace
