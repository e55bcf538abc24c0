/* BBSAD.EXE: an MZ header of two paragraphs, then one segment that holds
   the entry and the screen, and past the image a 256-byte stack. */

OUTPUT_FORMAT(binary)
ENTRY(dos_entry)

HEADER_SIZE = 32;
STACK_SIZE = 256;

SECTIONS
{
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                               /* "MZ" */
    SHORT(FILE_SIZE % 512)                      /* bytes in the last page */
    SHORT((FILE_SIZE + 511) / 512)              /* pages, the last one partly */
    SHORT(0)                                    /* relocations */
    SHORT(HEADER_SIZE / 16)                     /* header paragraphs */
    SHORT(STACK_SIZE / 16)                      /* minimum allocation */
    SHORT(STACK_SIZE / 16)                      /* maximum allocation */
    SHORT(IMAGE_PARAGRAPHS)                     /* SS, past the image */
    SHORT(STACK_SIZE)                           /* SP, the stack's top */
    SHORT(0)                                    /* checksum */
    SHORT(dos_entry)                            /* IP */
    SHORT(0)                                    /* CS */
    SHORT(28)                                   /* relocation table offset */
    SHORT(0)                                    /* overlay */
    . = HEADER_SIZE;
  }

  /* The image is loaded at offset 0 of its segment. */
  .image 0 : AT(HEADER_SIZE) SUBALIGN(1)
  {
    *(.text.entry)
    *(.rodata .rodata.*)
    IMAGE_END = .;
  }

  IMAGE_PARAGRAPHS = (IMAGE_END + 15) / 16;
  FILE_SIZE = HEADER_SIZE + IMAGE_END;

  /DISCARD/ : { *(*) }
}
