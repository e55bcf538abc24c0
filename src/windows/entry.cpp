// BBSAD.EXE for Windows, with no C runtime: Windows starts the process at
// entry, which writes the screen to standard output and ends the process.
// Into a file or a pipe go the code-page-437 bytes, unchanged; a console
// gets the screen as write_screen.h says.
//
// The screen is not in this program: BBSAD.EXE holds it once, at the start
// of the image of the DOS program in front of the PE headers, and Windows
// maps those headers with the rest of the file. So it stands behind the MZ
// header, whose size in paragraphs the header gives, and its UTF-16 form is
// made from it at run time.

#include <windows.h>

#include "common/write_error.h"
#include "windows/write_screen.h"

extern "C" const IMAGE_DOS_HEADER __ImageBase;

namespace {

constexpr auto message = write_error + lit("\r\n");
constexpr UINT code_page_437 = 437;

// Each call by name, so that the compiler makes it a direct one.
auto file_writer(HANDLE out) {
  return api_writer{[](auto... a) { return WriteFile(a...); }, out};
}
auto console_writer(HANDLE out) {
  return api_writer{[](auto... a) { return WriteConsoleW(a...); }, out};
}

} // namespace

extern "C" [[noreturn]] void entry() {
  // The screen's bytes, where the DOS image holds them.
  const char *image_banner =
      reinterpret_cast<const char *>(&__ImageBase) + 16 * __ImageBase.e_cparhdr;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  wchar_t wide[banner_length];
  const bool has_wide =
      MultiByteToWideChar(code_page_437, 0, image_banner, banner_length, wide,
                          banner_length) == int{banner_length};
  if (write_screen(has_wide, console_writer(out), wide, file_writer(out),
                   image_banner)) {
    ExitProcess(0);
  }
  write_all(file_writer(GetStdHandle(STD_ERROR_HANDLE)), message.c,
            message.size);
  ExitProcess(1);
}
