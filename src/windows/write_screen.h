#pragma once

// How the Windows program writes the screen, given its two ways to write:
// console(p, n), the console's wide-character write of UTF-16 units, and
// bytes(p, n), the write of bytes to a file, a pipe or a console. Each
// returns how many units it took, or a negative number when it failed.
//
// A console gets the screen in UTF-16, drawn right whatever its code page.
// A console that refuses the very first write gets the code-page-437 bytes
// instead; one that took part of the screen and then failed has shown that
// part already, so nothing is written again. Anything that is not a console
// gets the bytes. Returns whether all of the screen went out.

#include "banner.h"
#include "banner_utf16.h"
#include "write_all.h"

template <class Console, class Bytes>
bool write_screen(bool is_console, Console console, Bytes bytes) {
  if (is_console) {
    const unsigned long left =
        write_all(console, banner_utf16.c, banner_length);
    if (left != banner_length) {
      return left == 0;
    }
  }
  return write_all(bytes, banner.c, banner_length) == 0;
}
