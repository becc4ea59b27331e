/* dos/boot/bootsector.ld: the boot sector as 512 raw bytes at 0:7C00h. */
OUTPUT_FORMAT(binary)
ENTRY(_start)
SECTIONS {
  . = 0x7C00;
  .text : { *(.text) *(.data) }
  /DISCARD/ : { *(.comment) *(.note*) }
  ASSERT(SIZEOF(.text) == 512, "the boot sector must be exactly 512 bytes")
}
