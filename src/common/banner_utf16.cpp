/*
 * Defines the UTF-16 screen at compile time; byte 0xB0 becomes unit 0x2591.
 */
#include "common/banner_utf16.h"

extern "C" constexpr wide_chars<banner_length> banner_utf16 =
    to_utf16(composed_banner);
