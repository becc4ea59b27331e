# dos/boot/bootsector.s: the first sector of the test boot disk. The BIOS loads it at 0:7C00h;
# it reads the resident part (the sectors behind it, their count set by the disk maker at
# residentsectors) to 0060h:0000h and jumps there with the boot drive in DL.
    .code16
    .text
    .globl _start
_start:
    cli
    xorw  %ax, %ax
    movw  %ax, %ds
    movw  %ax, %es
    movw  %ax, %ss
    movw  $0x7C00, %sp
    sti
    ljmp  $0, $1f                   # some BIOSes enter at 07C0h:0000h
1:  cld
    movb  %dl, drive
    movb  $0x41, %ah                # the disk must take block addresses (function 42h)
    movw  $0x55AA, %bx
    int   $0x13
    jc    .Lfail
    cmpw  $0xAA55, %bx
    jne   .Lfail
    movw  residentsectors, %ax
    movw  %ax, dap + 2
    movb  $0x42, %ah
    movb  drive, %dl
    movw  $dap, %si
    int   $0x13
    jc    .Lfail
    movb  drive, %dl
    ljmp  $0x0060, $0

.Lfail:
    movw  $failtext, %si
2:  lodsb
    testb %al, %al
    jz    3f
    outb  %al, $0xE9
    movb  $0x0E, %ah
    movw  $7, %bx
    int   $0x10
    jmp   2b
3:  cli
    hlt
    jmp   3b

failtext: .asciz "boot: the disk cannot be read by block address\r\n"
drive:    .byte 0
    .balign 4
dap:
    .byte 16, 0
    .word 0                         # sectors
    .word 0, 0x0060                 # offset, segment
    .long 1, 0                      # from the sector behind this one

    .org 0x1FC
residentsectors:
    .word 0
    .word 0xAA55
