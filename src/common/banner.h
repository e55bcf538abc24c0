#pragma once

#include "text.h"

// The screen's length in bytes, without the "$" that follows it.
constexpr unsigned banner_length = 807;

// The screen in code page 437, closed by "$" for DOS's display-string
// service. The "$" is never written.
extern "C" const text<banner_length + 1> banner;
