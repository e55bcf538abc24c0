#include "common/banner_utf8.h"

// Directly on a declaration, extern "C" implies extern, so this constexpr object has external
// linkage.
extern "C" constexpr chars<banner_utf8_length> banner_utf8 =
    composed_banner_utf8;
