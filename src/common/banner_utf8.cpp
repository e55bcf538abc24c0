#include "banner_utf8.h"

extern "C" constexpr text<banner_utf8_length> banner_utf8 =
    utf8_parts::encode<banner_utf8_length>(screen);
