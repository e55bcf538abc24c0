/* The DOS program's image: one segment that holds the screen and then the
   entry, loaded at offset 0 of its segment, and past it a 256-byte stack.
   The page counts of the header cover DOS_SIZE bytes, the header and this.
   The screen opens the image, so that the Windows program, which has the
   same image in front of it, finds it right behind the MZ header. */

  STACK_SIZE = 256;

  .image 0 : AT(HEADER_SIZE) SUBALIGN(1)
  {
    *(.rodata .rodata.*)
    *(.text.entry)
    IMAGE_END = .;
  }
  ASSERT(banner == 0, "the screen must open the DOS image")

  IMAGE_PARAGRAPHS = (IMAGE_END + 15) / 16;
  DOS_SIZE = HEADER_SIZE + IMAGE_END;

  /DISCARD/ : { *(*) }
