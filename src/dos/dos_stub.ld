/* The DOS program as the front of the Windows BBSAD.EXE: the same image
   behind an MZ header of four paragraphs, the size that a Windows file
   needs, whose last double word says where the PE header stands. The page
   counts cover the DOS part alone, so DOS loads nothing of what follows. */

OUTPUT_FORMAT(binary)
ENTRY(dos_entry)

HEADER_SIZE = 64;
RELOCATION_TABLE = 64;                          /* past the whole header */

SECTIONS
{
  .header 0 : AT(0)
  {
    INCLUDE mz_header.ld
    . = 0x3C;                                   /* reserved: zero */
    LONG(PE_HEADER)                             /* the PE header's offset */
  }

  INCLUDE dos_image.ld

  PE_HEADER = (DOS_SIZE + 7) & ~7;              /* past the DOS part */
}
