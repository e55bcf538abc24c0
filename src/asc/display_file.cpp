// BBSAD.ASC's bytes in a section of their own, which the build copies out
// of this object, byte for byte, into the file.

#include "asc/display_file.h"

extern "C"
    [[gnu::section(".bbsad.asc"), gnu::used]] constexpr chars<display_file.size>
        bbsad_asc = display_file;
