# dos/crt.s: entry of the .COM image, the interrupt entry stubs and the stack switch.
# g++ -m16 code returns with retl, so every call into it is a calll; it keeps ES equal to DS
# and addresses its stack through ESP, so the upper half of ESP must be clear.
    .code16

# ---- Entry: PSP at 0, CS = DS = ES = SS, SP at the top of the segment ------------------------
    .section .start,"ax",@progbits
    .globl _entry
_entry:
    # A 386 or better, checked with 16-bit instructions only: the 8086 keeps FLAGS bits 12-15
    # set, the 286 in real mode keeps them clear.
    pushf
    popw  %ax
    andw  $0x0FFF, %ax
    pushw %ax
    popf
    pushf
    popw  %ax
    andw  $0xF000, %ax
    cmpw  $0xF000, %ax
    je    .Lnot386
    movw  $0xF000, %ax
    pushw %ax
    popf
    pushf
    popw  %ax
    testw $0xF000, %ax
    jz    .Lnot386
    pushw $0x0202                   # back to plain flags, interrupts enabled
    popf

    # The stack must lie above .bss with room for the heap's bookkeeping and a stack.
    movw  %sp, %ax
    subw  $0x1000, %ax
    jb    .Lnomemory
    cmpw  $__bss_end, %ax
    jb    .Lnomemory

    cld
    movw  $__bss_start, %di         # DOS does not clear .bss
    movw  $__bss_end, %cx
    subw  %di, %cx
    xorb  %al, %al
    rep stosb
    movzwl %sp, %esp
    calll dosstart                  # returns the exit status
    movb  $0x4C, %ah
    int   $0x21

.Lnot386:
    movw  $not386text, %dx
    jmp   .Lfail
.Lnomemory:
    movw  $nomemorytext, %dx
.Lfail:
    movb  $0x09, %ah
    int   $0x21
    movw  $0x4C01, %ax
    int   $0x21

not386text:   .ascii "Needs a 386 or better\r\n$"
nomemorytext: .ascii "Not enough memory\r\n$"

    .text
# ---- Interrupt 08h -----------------------------------------------------------------------------
# Entered with interrupts disabled on whatever stack was running (the program's, DOS's, the
# BIOS's). Moves to a stack of its own inside the segment, saves every register the C++ code
# may touch, calls the registered handler with DS = ES = SS = CS, then returns from the
# interrupt, or jumps to the vector hwchain left when the handler passed the interrupt on.
    .globl dosisr08
dosisr08:
    movw  %ss, %cs:isrsavedss
    movl  %esp, %cs:isrsavedesp
    pushw %cs
    popw  %ss                       # a load of SS holds off interrupts for one instruction
    movl  $isrstacktop, %esp
    pushal
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    movw  %cs, %ax
    movw  %ax, %ds
    movw  %ax, %es
    cld
    calll *dosinterrupthandler
    cli                             # the handler may have enabled interrupts after its EOI
    popw  %gs
    popw  %fs
    popw  %es
    popw  %ds
    popal
    movw  %cs:isrsavedss, %ss
    movl  %cs:isrsavedesp, %esp
    cmpb  $0, %cs:doschainpending
    jne   1f
    iret
1:  movb  $0, %cs:doschainpending
    ljmp  *%cs:doschainvector       # the old handler ends the interrupt and returns from it

# ---- Interrupt 23h (Ctrl-C, Ctrl-Break) and 24h (critical error) -------------------------------
# DOS would otherwise end the program in the middle of playback with interrupt 08h still
# pointing into it. Ctrl-C is ignored; a critical error is answered "Fail" (AL = 3), so the DOS
# call that met it returns an error instead. DOS restores both vectors from the PSP at exit.
    .globl dosisr23
dosisr23:
    iret
    .globl dosisr24
dosisr24:
    movb  $3, %al
    iret

# ---- dosrunonstack(routine, stacktop) ----------------------------------------------------------
# Calls routine with SS:ESP = CS:stacktop and comes back to the caller's stack, which is kept on
# the new stack, so the switch is safe with interrupts enabled.
    .globl dosrunonstack
dosrunonstack:
    pushl %ebx
    movl  8(%esp), %eax             # routine
    movl  12(%esp), %edx            # stack top
    movl  %esp, %ecx
    movw  %ss, %bx
    pushw %cs
    popw  %ss
    movl  %edx, %esp
    pushl %ecx
    pushw %bx
    calll *%eax
    popw  %bx
    popl  %ecx
    movw  %bx, %ss
    movl  %ecx, %esp
    popl  %ebx
    retl

    .data
    .globl doschainvector, doschainpending, dosinterrupthandler
doschainvector:      .word 0, 0     # offset, segment
dosinterrupthandler: .long dosnohandler
isrsavedesp:         .long 0
isrsavedss:          .word 0
doschainpending:     .byte 0
    .bss
    .balign 4
isrstack:            .skip 1024
isrstacktop:
