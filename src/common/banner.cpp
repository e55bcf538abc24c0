/*
 * Defines the screen's DOS form: 807 bytes plus "$" make 808.
 */
#include "common/banner.h"

extern "C" constexpr chars<banner_length + 1> banner =
    composed_banner + lit("$");
