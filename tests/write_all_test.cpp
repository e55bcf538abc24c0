/*
 * Runs write_all against scripted writers that take all, part or none of what they are offered,
 * once with char text and once with char16_t. The test wraps each writer in a lambda that checks
 * where every call starts and how much it offers, and collects what was taken. The collected text,
 * the number of calls and the returned remainder are then compared with the writer's row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "common/banner.h"
#include "common/banner_utf16.h"
#include "common/write_all.h"
#include "takes.h"

namespace {

// A writer of the test's own, what should arrive of it from the start, and
// in how many calls at most.
struct Writer {
  const char *name;
  takes::Take take;
  unsigned long delivered;
  unsigned max_calls;
};

const Writer writers[] = {
    {"takes everything", takes::everything, banner_length, 1},
    {"takes one unit a call", takes::one_a_call, banner_length, banner_length},
    {"takes 100, then fails", takes::hundred_then_fails, 100, 2},
    {"takes nothing", takes::nothing, 0, 1},
    {"fails at once", takes::fails, 0, 1},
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
      // The slowest writer needs banner_length calls, one unit each, so this bound does not cut a
      // correct run short.
      if (calls > banner_length + 1) {
        return -1; // a loop that never ends would stop here
      }
      // Failures and counts above n are not collected, which keeps arrived.size() within
      // banner_length and the subtraction above from wrapping.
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
