// BBSAD.EXE for Windows, with no C runtime: Windows starts the process at
// entry, which writes the screen to standard output and ends the process.
// Into a file or a pipe go the code-page-437 bytes, unchanged. A console
// gets the screen in UTF-16, so that it is drawn right whatever code page
// the console is set to; a console that refuses it gets the bytes.

#include <windows.h>

#include "banner.h"
#include "banner_utf16.h"
#include "write_all.h"

namespace {

constexpr char message[] = "bbsad: write error\r\n";

// Whether all of the bytes went out.
bool write_bytes(HANDLE out, const char *p, unsigned long n) {
  const auto call = [out](const char *at, unsigned long left) -> long {
    DWORD taken = 0;
    return WriteFile(out, at, left, &taken, nullptr) ? long(taken) : -1;
  };
  return write_all(call, p, n) == 0;
}

bool write_screen(HANDLE out) {
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) {
    const auto call = [out](const char16_t *at, unsigned long left) -> long {
      DWORD taken = 0;
      return WriteConsoleW(out, at, left, &taken, nullptr) ? long(taken) : -1;
    };
    const unsigned long left = write_all(call, banner_utf16.c, banner_length);
    if (left != banner_length) {
      return left == 0; // the console took the screen, or part of it
    }
  }
  return write_bytes(out, banner.c, banner_length);
}

} // namespace

extern "C" [[noreturn]] void entry() {
  if (write_screen(GetStdHandle(STD_OUTPUT_HANDLE))) {
    ExitProcess(0);
  }
  write_bytes(GetStdHandle(STD_ERROR_HANDLE), message, sizeof message - 1);
  ExitProcess(1);
}
