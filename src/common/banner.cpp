#include "banner.h"

#include "screen.h"

static_assert(screen.size == banner_length);

extern "C" constexpr text<banner_length + 1> banner = screen + lit("$");
