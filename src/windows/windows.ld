/* bbsad-win32.exe in one section: the code, its constants and the import
   tables, which the loader fills in through a write it allows itself.
   Nothing is written at run time but the stack, so the program needs no
   data section, and, linked at its fixed base, no relocations. */

SECTIONS
{
  .text __image_base__ + __section_alignment__ :
  {
    *(.text .text.* .text$*)
    *(.rdata .rdata$* .rodata .rodata.*)
    /* The import directory: one descriptor for each DLL, then a zero one.
       The linker finds it, and the addresses' list, by these symbols. */
    ".idata$2" = ABSOLUTE(. - __image_base__);
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    ".idata$4" = ABSOLUTE(. - __image_base__);
    KEEP (SORT(*)(.idata$4))                    /* the names' list */
    ".idata$5" = ABSOLUTE(. - __image_base__);
    KEEP (SORT(*)(.idata$5))                    /* the addresses' list */
    ".idata$6" = ABSOLUTE(. - __image_base__);
    KEEP (SORT(*)(.idata$6))                    /* the names */
    KEEP (SORT(*)(.idata$7))                    /* the DLL's name */
  }
  /* Data of any kind would stop the link here, rather than be lost. */
  .data : { *(.data .data.* .bss .bss.* COMMON) }
  ASSERT(SIZEOF(.data) == 0, "the Windows program holds no data")
  /DISCARD/ : { *(*) }
}
