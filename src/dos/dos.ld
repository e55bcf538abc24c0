/* BBSAD.EXE for DOS: an MZ header of two paragraphs, then the image. */

OUTPUT_FORMAT(binary)
ENTRY(dos_entry)

HEADER_SIZE = 32;
RELOCATION_TABLE = 28;                          /* where the fields end */

SECTIONS
{
  .header 0 : AT(0)
  {
    INCLUDE mz_header.ld
    . = HEADER_SIZE;
  }

  INCLUDE dos_image.ld
}
