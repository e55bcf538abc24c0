/* bbsad and bbsad-utf8, which write nothing but the stack: the ELF
   header, the program headers, the code and the constants in one
   read-only, executable segment, and one section, byte after byte with no
   padding; a stack that is not executable. Every CPU's program is laid out
   so; what is left beside the code and the screen is the ELF header and
   two program headers, once the build has dropped the section headers
   that the linker always writes (bbsad_without_sections). */

ENTRY(_start)

PHDRS
{
  image PT_LOAD FILEHDR PHDRS FLAGS(5);         /* read, execute */
  stack PT_GNU_STACK FLAGS(6);                  /* read, write */
}

SECTIONS
{
  /* Right behind the headers, in the lowest page that may be mapped. */
  .text 0x10000 + SIZEOF_HEADERS : SUBALIGN(1)
  {
    *(.text .text.*)
    *(.rodata .rodata.* .srodata .srodata.*)
  } :image
  /* Writable data would stop the link here, rather than be lost. */
  .data : { *(.data .data.* .sdata .sdata.* .bss .bss.* .sbss .sbss.* COMMON) }
  ASSERT(SIZEOF(.data) == 0, "bbsad holds no writable data")
  /DISCARD/ : { *(*) }
}
