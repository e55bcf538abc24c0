#pragma once

// How the Windows program writes the screen, given its two ways to write:
// console(p, n), the console's wide-character write of UTF-16 units, which
// fails on anything that is not a console, and bytes(p, n), the write of
// bytes to a file, a pipe or a console. Each returns how many units it
// took, or a negative number when it failed. cp437_banner is the screen's
// banner_length bytes in code page 437; wide the same in UTF-16, when
// has_wide says that it could be made.
//
// A console gets the screen in UTF-16, drawn right whatever its code page.
// What refuses the very first wide write, a file, a pipe, or a console that
// will not take it, gets the code-page-437 bytes instead; a console that
// took part of the screen and then failed has shown that part already, so
// nothing is written again. Returns whether all of the screen went out.

#include "common/banner.h"
#include "common/write_all.h"

// A write of the Windows API as write_all calls it: WriteFile and
// WriteConsoleW take the same arguments (a handle, the units, their count,
// where to store how many it took, and one that is null here) and say
// whether they succeeded. Returns how many units it took, or -1. The call
// takes no room of its own, so that the writer is the handle alone.
template <class Api, class Handle> struct api_writer {
  [[no_unique_address]] Api api;
  Handle out;

  template <class Unit>
  long operator()(const Unit *at, unsigned long left) const {
    unsigned long taken = 0;
    return api(out, at, left, &taken, nullptr) ? static_cast<long>(taken) : -1;
  }
};
// For compilers that do not deduce an aggregate's arguments themselves.
template <class Api, class Handle>
api_writer(Api, Handle) -> api_writer<Api, Handle>;

template <class Wide, class Console, class Bytes>
bool write_screen(bool has_wide, Console console, const Wide *wide, Bytes bytes,
                  const char *cp437_banner) {
  if (has_wide) {
    const unsigned long left = write_all(console, wide, banner_length);
    if (left != banner_length) {
      return left == 0;
    }
  }
  return write_all(bytes, cp437_banner, banner_length) == 0;
}
