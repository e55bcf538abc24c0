#include "banner_utf8.h"

extern "C" constexpr chars<banner_utf8_length> banner_utf8 =
    utf8_parts::encode<banner_utf8_length>(composed_banner);
