#pragma once

#include "common/chars.h"

// What a program writes to standard error when the screen could not be
// written, before it ends with status 1: one line, write_error and then
// the line's end, "\n", or "\r\n" on Windows. The C library's build puts
// the reason between them, after ": ", when it has one.
constexpr auto write_error = lit("bbsad: write error");
