#pragma once

// What an entry writes: the screen in code page 437, or, in a build that
// defines BBSAD_UTF8, the same screen in UTF-8.

#if BBSAD_UTF8
#include "banner_utf8.h"
constexpr const char *output = banner_utf8.c;
constexpr unsigned long output_length = banner_utf8_length;
#else
#include "banner.h"
constexpr const char *output = banner.c;
constexpr unsigned long output_length = banner_length;
#endif
