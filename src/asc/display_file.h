#pragma once

#include "asc/sauce.h"
#include "common/composed_banner.h"

// BBSAD.ASC: the screen as a display file, for a board to show its callers,
// for art viewers, and for DOS's TYPE. The screen's bytes, then the
// end-of-file mark (0x1A) at which TYPE stops, then the SAUCE record.
// BBSAD_DATE is the commit's date, CCYYMMDD.

namespace display_file_parts {

template <unsigned N> constexpr chars<8> date(const char (&s)[N]) {
  static_assert(N - 1 == 8, "a date is CCYYMMDD");
  return lit(s);
}

// The screen's height, the rows that it takes on a console, blank ones too:
// one for each line feed, and the one that the cursor is left on; and the
// columns of a DOS console, which its rows fit.
constexpr unsigned height = count(composed_banner, '\n') + 1;
constexpr unsigned columns = 80;

} // namespace display_file_parts

constexpr auto display_file =
    composed_banner + rep<1>('\x1A') +
    sauce::record("Quillanmoorcot BBS", "The bbsad developers", "",
                  display_file_parts::date(BBSAD_DATE),
                  {composed_banner.size, display_file_parts::columns,
                   display_file_parts::height,
                   sauce::nine_pixel_letters | sauce::legacy_aspect_ratio},
                  "IBM VGA");
