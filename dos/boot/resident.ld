/* dos/boot/resident.ld: the resident part as raw bytes at offset 0 of segment 0060h. What the
   boot sector loads (code and data) must end below its own copy at 7C00h; .bss and the stack
   must end below the disk window at 8000h. */
OUTPUT_FORMAT(binary)
ENTRY(_entry)
SECTIONS {
  . = 0;
  .text   : { *(.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data   : { *(.data .data.*) . = ALIGN(512); __image_end = .; }
  .bss (NOLOAD) : { . = ALIGN(16); __bss_start = .; *(.bss .bss.*) *(COMMON) . = ALIGN(4); __bss_end = .; }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.init_array*) *(.fini_array*) }
  ASSERT(__image_end <= 0x7C00 - 0x600, "the resident part overlaps the boot sector")
  ASSERT(__bss_end <= 0x8000 - 0x600, "the resident part overlaps the disk window")
}
