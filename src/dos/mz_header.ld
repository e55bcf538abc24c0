/* The fields of an MZ header that DOS reads, for the DOS program: no
   relocations, one segment, and past the image a stack that is all the
   memory the program asks for. Included in the header section of dos.ld
   and dos_stub.ld, which give HEADER_SIZE and RELOCATION_TABLE. */

    SHORT(0x5A4D)                               /* "MZ" */
    SHORT(DOS_SIZE % 512)                       /* bytes in the last page */
    SHORT((DOS_SIZE + 511) / 512)               /* pages, the last one partly */
    SHORT(0)                                    /* relocations */
    SHORT(HEADER_SIZE / 16)                     /* header paragraphs */
    SHORT(STACK_SIZE / 16)                      /* minimum allocation */
    SHORT(STACK_SIZE / 16)                      /* maximum allocation */
    SHORT(IMAGE_PARAGRAPHS)                     /* SS, past the image */
    SHORT(STACK_SIZE)                           /* SP, the stack's top */
    SHORT(0)                                    /* checksum */
    SHORT(dos_entry)                            /* IP */
    SHORT(0)                                    /* CS */
    SHORT(RELOCATION_TABLE)                     /* relocation table offset */
    SHORT(0)                                    /* overlay */
