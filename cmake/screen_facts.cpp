// Prints the facts of the screen that the build derives from it, one
// NAME=VALUE a line, for the tests and the packaging to take from the
// build rather than type again. Run once, when the build is configured.

#include <cstdio>

#define BBSAD_DATE "00000000"
#include "asc/display_file.h"
#include "banner.h"
#include "banner_utf8.h"

int main() {
  std::printf("banner_length=%u\n", banner_length);
  std::printf("banner_utf8_length=%u\n", banner_utf8_length);
  std::printf("display_file_size=%u\n", display_file.size);
  std::printf("display_file_rows=%u\n", display_file_parts::rows);
  return 0;
}
