// BBSAD.EXE for Windows, with no C runtime: Windows starts the process at
// entry, which writes the screen to standard output and ends the process.
// Into a file or a pipe go the code-page-437 bytes, unchanged. A console
// gets the screen in UTF-16, so that it is drawn right whatever code page
// the console is set to; a console that refuses it gets the bytes.
// A write taken only in part is carried on from where it stopped.

#include <windows.h>

#include "banner.h"
#include "banner_utf16.h"

namespace {

constexpr char message[] = "bbsad: write error\r\n";

bool write_bytes(HANDLE out, const char *p, DWORD left) {
  while (left != 0) {
    DWORD n = 0;
    if (!WriteFile(out, p, left, &n, nullptr) || n == 0) {
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

// How far a console write got: all of it, part, or nothing at all.
enum class Wide { done, failed, refused };

Wide write_wide(HANDLE out, const char16_t *p, DWORD left) {
  bool started = false;
  while (left != 0) {
    DWORD n = 0;
    if (!WriteConsoleW(out, p, left, &n, nullptr) || n == 0) {
      return started ? Wide::failed : Wide::refused;
    }
    started = true;
    p += n;
    left -= n;
  }
  return Wide::done;
}

bool write_screen(HANDLE out) {
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) {
    Wide w = write_wide(out, banner_utf16.c, banner_length);
    if (w != Wide::refused) {
      return w == Wide::done;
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
