// BBSAD.EXE for DOS on the 8086, in real mode. The code and the screen share
// one segment, so DS comes from CS and the image needs no relocations.
// The instructions are written here, as 8086 code, rather than compiled.

#include "banner.h"

asm(R"(
        .code16
        .section .text.entry, "ax"
        .globl  dos_entry
dos_entry:
        pushw   %cs
        popw    %ds                 # DS: the segment that holds banner
        movw    $banner, %dx        # DS:DX: its first byte
        movb    $0x09, %ah          # display the string up to its "$"
        int     $0x21
        movw    $0x4c00, %ax        # terminate with return code 0
        int     $0x21
)");
