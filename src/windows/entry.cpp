// BBSAD.EXE for Windows, with no C runtime: Windows starts the process at
// entry, which writes the screen to standard output and ends the process.
// Into a file or a pipe go the code-page-437 bytes, unchanged; a console
// gets the screen as write_screen.h says.

#include <windows.h>

#include "write_screen.h"

namespace {

constexpr char message[] = "bbsad: write error\r\n";

// WriteFile and WriteConsoleW as write_all calls them.
auto file_writer(HANDLE out) {
  return [out](const char *at, unsigned long left) -> long {
    DWORD taken = 0;
    return WriteFile(out, at, left, &taken, nullptr) ? long(taken) : -1;
  };
}

auto console_writer(HANDLE out) {
  return [out](const char16_t *at, unsigned long left) -> long {
    DWORD taken = 0;
    return WriteConsoleW(out, at, left, &taken, nullptr) ? long(taken) : -1;
  };
}

} // namespace

extern "C" [[noreturn]] void entry() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (write_screen(GetConsoleMode(out, &mode) != 0, console_writer(out),
                   file_writer(out))) {
    ExitProcess(0);
  }
  write_all(file_writer(GetStdHandle(STD_ERROR_HANDLE)), message,
            sizeof message - 1);
  ExitProcess(1);
}
