#include "banner_utf16.h"

static_assert(screen.size == banner_length);

extern "C" constexpr wide_text<banner_length> banner_utf16 = to_utf16(screen);
