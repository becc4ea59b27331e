# dos/flat.s: flat real mode, the one place a program here leaves real mode. The 386 keeps a
# segment's base and limit in a hidden descriptor cache; a load of a segment register in real
# mode sets only the base (segment * 16). So a brief switch to protected mode, loading DS, ES, FS
# and GS from a descriptor of limit 4 GB, and back to real mode with the program's own segment
# reloaded, leaves those registers at the program's segment with 4 GB limits: g++ -m16 code, whose
# pointers are 32-bit offsets, then reaches all the memory above its first 64 KB. Without the
# switch a real 386 faults on the first such access (DOSBox does not check real-mode limits, so
# it would not show). CS keeps its 64 KB limit: the code stays in the first segment. SS gets the
# 4 GB limit too, though the stack stays there: g++ uses EBP as one more pointer register, and an
# address made with EBP goes through SS (a real 386 faults on such a pointer past 64 KB with
# exception 0Ch).
# A program that switches modes itself (a memory manager's block move inside a DOS call) may
# leave 64 KB limits behind, so the switch is made again after every DOS call (dosaftercall).
    .code16
    .text

# ---- int dosflatswitch() -----------------------------------------------------------------------
# 0 when DS, ES, FS and GS have 4 GB limits, tried by a read past 64 KB; 1 when the processor runs
# in virtual-8086 mode (EMM386, a DOS box of Windows), where the switch cannot be made and nothing
# was changed; 2 when the read past 64 KB still faulted.
    .globl dosflatswitch
dosflatswitch:
    smsw  %ax                       # CR0's low word, readable in virtual-8086 mode too
    testb $1, %al
    jz    1f
    movl  $1, %eax
    retl
1:  pushl %ebx
    pushl %esi
    pushfl
    cli
    calll flatlimits
    # A read at offset 10000h under a temporary interrupt 0Dh handler: in real mode a segment
    # limit fault is exception 13. Interrupts stay off, so IRQ 5 (the same vector) cannot come.
    movw  %cs, %bx
    xorw  %dx, %dx
    movw  %dx, %fs
    movl  %fs:0x34, %ecx            # the old vector 0Dh
    movw  $flattrap, %fs:0x34
    movw  %bx, %fs:0x36
    movb  $0, flatfaulted
    movl  $0x10000, %esi
    movb  (%esi), %al
flatprobed:
    movl  %ecx, %fs:0x34
    movw  %bx, %fs
    popfl
    popl  %esi
    popl  %ebx
    movzbl flatfaulted, %eax
    shll  $1, %eax                  # 2 when it faulted
    retl

# The fault's handler: note it and return behind the read.
flattrap:
    movb  $1, %cs:flatfaulted
    popw  %ax                       # the faulting read's offset
    pushw $flatprobed
    iret

# ---- void dosflatrestore() ---------------------------------------------------------------------
# The switch again, with interrupts held off for its few instructions.
    .globl dosflatrestore
dosflatrestore:
    pushfl
    cli
    calll flatlimits
    popfl
    retl

# The switch itself; interrupts must be off. Keeps every register but EAX and EDX. Between the
# loads of SS nothing may touch the stack: its base is 0 there.
flatlimits:
    pushl %ebx
    xorl  %eax, %eax
    movw  %cs, %ax
    movw  %ax, %bx
    shll  $4, %eax                  # the program's segment as an address
    movw  %ax, gdt + 8 + 2          # the code descriptor's base: the code runs on unchanged
    movl  %eax, %edx
    shrl  $16, %edx
    movb  %dl, gdt + 8 + 4
    addl  $gdt, %eax
    movl  %eax, gdtr + 2
    lgdtl gdtr
    movl  %cr0, %eax
    orb   $1, %al
    movl  %eax, %cr0
    ljmp  $8, $2f                   # into 16-bit protected mode, same addresses
2:  movw  $16, %dx
    movw  %dx, %ds
    movw  %dx, %es
    movw  %dx, %fs
    movw  %dx, %gs
    movw  %dx, %ss
    andb  $0xFE, %al
    movl  %eax, %cr0
    movw  %bx, %ss                  # the stack's base back before anything is pushed
    pushw %bx
    pushw $3f
    lretw                           # back to real mode, CS = the program's segment
3:  movw  %bx, %ds                  # bases back to the program's segment, limits kept
    movw  %bx, %es
    movw  %bx, %fs
    movw  %bx, %gs
    popl  %ebx
    retl

    .data
    .balign 8
gdt:
    .quad 0
    .word 0xFFFF, 0                 # 8: 16-bit code, limit 64 KB, base set above
    .byte 0, 0x9A, 0x00, 0
    .word 0xFFFF, 0                 # 16: data, base 0, limit 4 GB (4 KB granularity)
    .byte 0, 0x92, 0x8F, 0
gdtr:
    .word 23
    .long 0
flatfaulted:
    .byte 0
