#pragma once

// The banner that this program writes: banner, in code page 437, or, in a
// build that defines BBSAD_UTF8, banner_utf8.

#if BBSAD_UTF8
#include "common/banner_utf8.h"
constexpr const char *written_banner = banner_utf8.c;
constexpr unsigned long written_banner_length = banner_utf8_length;
#else
#include "common/banner.h"
constexpr const char *written_banner = banner.c;
constexpr unsigned long written_banner_length = banner_length;
#endif
