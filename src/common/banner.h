#pragma once

#include "common/composed_banner.h"

// The screen's length in bytes, without the "$" that follows it.
constexpr unsigned banner_length = composed_banner.size;

// The screen in code page 437, closed by "$" for DOS's display-string
// service. The "$" is never written. C linkage gives it the one plain
// symbol name, banner, that the DOS entry's instructions refer to.
extern "C" const chars<banner_length + 1> banner;
