/* dos/com.ld: a .COM image. DOS loads it at offset 100h of one segment and points CS, DS, ES and
   SS at that segment; code, data, .bss, the heap and the stack all share its 64 KB. */
OUTPUT_FORMAT(binary)
ENTRY(_entry)
SECTIONS {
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
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors*) }
  /* The heap and at least 4 KB of stack must fit between the end of .bss and FFFEh. */
  ASSERT(__bss_end <= 0xD000, "image and .bss too big for one segment with heap and stack")
}
