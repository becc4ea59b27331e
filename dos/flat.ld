/* dos/flat.ld: an .EXE image for flat real mode (flat.s, flat.cpp). Its header makes DOS start it
   as it would a .COM: no relocations, CS = SS = the PSP's segment, IP = 100h, SP = FFFEh, all
   free memory given. The code, the small data and a 16 KB stack come first, inside 64 KB; the
   large tables and arrays (farsections.cmake: the converter's working arrays and record buffer,
   about 125 KB) follow, reaching past 64 KB, where only 32-bit offsets
   go, and the heap follows them up to the end of the program's memory. A .COM cannot hold this:
   DOS loads at most 65280 bytes of one.
   Every access to them takes a 32-bit address (addr32.sed); one that did not would fail the link
   ("relocation truncated to fit"), loudly. */
OUTPUT_FORMAT(binary)
ENTRY(_entry)
SECTIONS {
  . = 0x100 - 0x20;
  .header : {
    SHORT(0x5A4D)                                 /* "MZ" */
    SHORT((__image_end - 0xE0) % 512)             /* bytes in the last 512-byte page */
    SHORT((__image_end - 0xE0 + 511) / 512)       /* pages of the file, header included */
    SHORT(0)                                      /* relocations */
    SHORT(2)                                      /* header paragraphs */
    SHORT(0)                                      /* paragraphs needed beyond the image */
    SHORT(0xFFFF)                                 /* paragraphs wanted: all there are */
    SHORT(0xFFF0)                                 /* SS: load segment - 10h = the PSP */
    SHORT(__stack_top)                            /* SP */
    SHORT(0)                                      /* checksum, unused */
    SHORT(0x100)                                  /* IP */
    SHORT(0xFFF0)                                 /* CS: the PSP, as for a .COM */
    SHORT(0x1C)                                   /* relocation table (empty) */
    SHORT(0)                                      /* overlay */
    LONG(0)
  }
  . = 0x100;
  .text   : { *(.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data   : {
    *(.data .data.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*))) KEEP(*(.init_array .ctors))
    __init_array_end = .;
  }
  .bss (NOLOAD) : { . = ALIGN(4); __bss_start = .; *(.bss .bss.*) *(COMMON) . = ALIGN(4); __bss_end = .; }
  /* 16 KB of stack above .bss, inside the first 64 KB (the stack segment's limit). */
  __stack_top = ALIGN(__bss_end + 0x4000, 16);
  ASSERT(__stack_top <= 0xFFF0, "code and small data too big for one segment with a stack")
  /* Never empty (the byte), so that the file holds everything up to __image_end, .bss and the
     stack's room as zeros, as the header says, and ld moves on behind it. */
  .far __stack_top : { *(.farrodata .farrodata.*) BYTE(0) . = ALIGN(16); __image_end = .; }
  .farbss __image_end (NOLOAD) : { __farbss_start = .; *(.farbss .farbss.*) . = ALIGN(8); __farbss_end = .; }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors*) }
}
