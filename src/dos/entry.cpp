// BBSAD.EXE for DOS on the 8086, in real mode. The code and the screen share
// one segment. DOS starts the program with DS at its PSP, the 256 bytes that
// the image is loaded behind, so the screen is at 256 + banner in DS and the
// image needs no relocations. The instructions are written here, as 8086
// code, rather than compiled.

#include "common/banner.h"

asm(R"(
        .code16
        .section .text.entry, "ax"
        .globl  dos_entry
dos_entry:
        .set    PSP_SIZE, 0x100
        movw    $PSP_SIZE+banner, %dx   # DS:DX: the screen's first byte
        movb    $0x09, %ah          # display the string up to its "$"
        int     $0x21
        movw    $0x4c00, %ax        # terminate with return code 0
        int     $0x21
)");
