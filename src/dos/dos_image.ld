/* The DOS program's image: one segment that holds the entry and the screen,
   loaded at offset 0 of its segment, and past it a 256-byte stack. The
   page counts of the header cover DOS_SIZE bytes, the header and this. */

  STACK_SIZE = 256;

  .image 0 : AT(HEADER_SIZE) SUBALIGN(1)
  {
    *(.text.entry)
    *(.rodata .rodata.*)
    IMAGE_END = .;
  }

  IMAGE_PARAGRAPHS = (IMAGE_END + 15) / 16;
  DOS_SIZE = HEADER_SIZE + IMAGE_END;

  /DISCARD/ : { *(*) }
