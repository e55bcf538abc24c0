#pragma once

// What a telnet line sends a terminal besides the question about its
// character set (serving/charset.h, which both servers ask): the offer of
// character mode, and the greetings, each in one run of bytes, with
// nothing in them that a telnet client would take for a command.

#include "common/banner.h"
#include "common/banner_utf8.h"
#include "serving/charset.h"

namespace telnet {

using serving::answer;
using serving::charset;
using serving::charset_names;
using serving::charsets;
using serving::clear;
using serving::question;
using serving::utf8_column;

// IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD: a client in character mode
// sends a key as it is pressed.
constexpr chars<6> offer = {{'\xFF', '\xFB', '\x01', '\xFF', '\xFB', '\x03'}};

// What a line sends, each in one run of bytes: in code page 437, the
// screen, the offer and the question (the question left out for
// --charset cp437); in UTF-8, the clear, the screen and the offer (the
// redraw is the clear and the screen; --charset utf-8 sends the screen
// and the offer).
constexpr auto cp437_greeting = composed_banner + offer + question;
constexpr auto redraw_and_offer = clear + composed_banner_utf8 + offer;

// A telnet client takes the byte 0xFF for the start of a command.
static_assert(count(composed_banner, '\xFF') == 0 &&
                  count(composed_banner_utf8, '\xFF') == 0 &&
                  count(question, '\xFF') == 0 && count(clear, '\xFF') == 0,
              "a screen holds a byte that telnet takes for a command");

} // namespace telnet
