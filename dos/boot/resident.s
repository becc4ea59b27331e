# dos/boot/resident.s: the entry of the test disk's resident part and its interrupt entries:
# DOS (21h, 20h), the multiplex interrupt (2Fh) and the XMS driver's far entry, the processor's
# faults, and the timer hook that resets FS's segment limit. The work is done by resident.cpp;
# g++ -m16 code returns with retl, so every call into it is a calll.
    .code16
    .set residentsegment, 0x0060

    .section .start,"ax",@progbits
    .globl _entry
_entry:
    cli
    movw  $residentsegment, %ax
    movw  %ax, %ds
    movw  %ax, %es
    movw  %ax, %ss
    movl  $stacktop, %esp
    sti
    cld
    movw  $__bss_start, %di
    movw  $__bss_end, %cx
    subw  %di, %cx
    xorb  %al, %al
    rep stosb
    movb  %dl, bootdrive
    calll residentmain              # loads the program; returns to start it
    cli
    movw  launchss, %ss
    movzwl launchsp, %esp
    pushw launchcs
    pushw launchip
    movw  launchpsp, %ax
    movw  %ax, %ds
    movw  %ax, %es
    xorl  %eax, %eax
    xorl  %ebx, %ebx
    xorl  %ecx, %ecx
    xorl  %edx, %edx
    xorl  %esi, %esi
    xorl  %edi, %edi
    xorl  %ebp, %ebp
    movw  %ax, %fs
    movw  %ax, %gs
    sti
    lretw

    .text
# ---- Interrupt 21h and 20h ---------------------------------------------------------------------
# The caller's registers go to resident.cpp as one frame on the resident's own stack; it changes
# them in place and sets callcarry, which becomes the carry flag the caller sees.
    .globl int21entry, int20entry
int20entry:
    movw  $0x4C00, %ax
int21entry:
    movw  %ss, %cs:callerss
    movl  %esp, %cs:calleresp
    movw  $residentsegment, %sp
    movw  %sp, %ss
    movl  $stacktop, %esp
    pushal
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    movw  $residentsegment, %ax
    movw  %ax, %ds
    movw  %ax, %es
    cld
    sti
    movl  %esp, %eax
    pushl %eax
    calll dosfunction
    addl  $4, %esp
    cli
    popw  %gs
    popw  %fs
    popw  %es
    popw  %ds
    popal
    movw  %cs:callerss, %ss
    movl  %cs:calleresp, %esp
    pushw %bp
    movw  %sp, %bp
    andw  $0xFFFE, 6(%bp)
    cmpb  $0, %cs:callcarry
    je    1f
    orw   $1, 6(%bp)
1:  popw  %bp
    iret

# ---- Interrupt 2Fh: the XMS driver's presence (4300h) and far entry (4310h) ------------------
    .globl int2fentry
int2fentry:
    cmpw  $0, %cs:xmskilobytes      # no extended memory (or none offered): no driver
    je    2f
    cmpw  $0x4300, %ax
    jne   1f
    movb  $0x80, %al
    iret
1:  cmpw  $0x4310, %ax
    jne   2f
    pushw %cs
    popw  %es
    movw  $xmsentry, %bx
    iret
2:  ljmp  *%cs:oldint2f

# ---- The XMS driver: one block of extended memory, above the high memory area ----------------
# A20 stays on from the start, so its functions only say yes.
xmsentry:
    jmp   1f                        # a driver's entry starts with a short jump, then NOPs
    nop
    nop
    nop
1:  cmpb  $0x00, %ah                # version: XMS 3.0, no HMA
    jne   2f
    movw  $0x0300, %ax
    movw  $0x0001, %bx
    xorw  %dx, %dx
    lret
2:  cmpb  $0x03, %ah
    jb    .Lxmsrefuse
    cmpb  $0x07, %ah                # A20 calls (03h-07h): on
    ja    3f
    movw  $1, %ax
    xorb  %bl, %bl
    lret
3:  cmpb  $0x08, %ah                # largest free block and total, in KB
    jne   4f
    xorw  %ax, %ax
    cmpb  $0, %cs:xmstaken
    jne   31f
    movw  %cs:xmskilobytes, %ax
31: movw  %ax, %dx
    xorb  %bl, %bl
    lret
4:  cmpb  $0x09, %ah                # allocate DX KB: handle 1
    jne   5f
    cmpb  $0, %cs:xmstaken
    jne   .Lxmsfull
    cmpw  %cs:xmskilobytes, %dx
    ja    .Lxmsfull
    movb  $1, %cs:xmstaken
    movw  $1, %dx
    movw  $1, %ax
    lret
5:  cmpb  $0x0A, %ah                # free
    jne   6f
    movb  $0, %cs:xmstaken
    movw  $1, %ax
    lret
6:  cmpb  $0x0C, %ah                # lock: DX:BX its address
    jne   7f
    movw  %cs:xmsbase + 2, %dx
    movw  %cs:xmsbase, %bx
    movw  $1, %ax
    lret
7:  cmpb  $0x0D, %ah                # unlock
    jne   .Lxmsrefuse
    movw  $1, %ax
    xorb  %bl, %bl
    lret
.Lxmsfull:
    xorw  %ax, %ax
    movb  $0xA0, %bl                # all extended memory is allocated
    lret
.Lxmsrefuse:
    incw  %cs:xmsunknown            # reported at the end: a call the programs were not known to make
    xorw  %ax, %ax
    movb  $0x80, %bl                # function not implemented
    lret

# ---- Faults ------------------------------------------------------------------------------------
# In real mode a fault pushes FLAGS, CS and IP; the program is over: resident.cpp reports where
# and ends the run.
    .globl fault00, fault06, fault0c, fault0d
fault00: pushw $0x00
    jmp   .Lfault
fault06: pushw $0x06
    jmp   .Lfault
fault0c: pushw $0x0C
    jmp   .Lfault
fault0d: pushw $0x0D
.Lfault:
    movw  %sp, %bp
    movw  0(%bp), %ax               # the number
    movw  2(%bp), %dx               # IP
    movw  4(%bp), %cx               # CS
    movw  $residentsegment, %bx
    movw  %bx, %ds
    movw  %bx, %es
    movw  %bx, %ss
    movl  $stacktop, %esp
    movzwl %cx, %ecx
    pushl %ecx
    movzwl %dx, %edx
    pushl %edx
    movzwl %ax, %eax
    pushl %eax
    calll faulted                   # does not return

# ---- Interrupt 08h: the timer, with FS's limit reset to 64 KB --------------------------------
# What a resident program that switches modes in an interrupt (a memory manager's block move)
# leaves behind: FS keeps its value, but its hidden limit is 64 KB again; DS's too when resetds
# is set (the check that the resets bite). Counts the resets that interrupted the program rather
# than this resident part, then chains to the BIOS.
    .globl timerentry
timerentry:
    pushl %eax
    pushw %bx
    pushw %bp
    movw  %sp, %bp
    incl  %cs:timerresets
    movw  10(%bp), %bx              # the interrupted CS
    cmpw  $residentsegment, %bx
    je    1f
    incl  %cs:programresets
1:  movw  %fs, %bx
    pushw %ds
    lgdtl %cs:gdtr
    movl  %cr0, %eax
    orb   $1, %al
    movl  %eax, %cr0
    ljmp  $8, $2f
2:  movw  $16, %ax
    movw  %ax, %fs
    cmpb  $0, %cs:resetds
    je    21f
    movw  %ax, %ds
21: movl  %cr0, %eax
    andb  $0xFE, %al
    movl  %eax, %cr0
    ljmp  $residentsegment, $3f
3:  movw  %bx, %fs                  # the values back; the limits stay 64 KB
    popw  %ds
    popw  %bp
    popw  %bx
    popl  %eax
    ljmp  *%cs:oldint08

# ---- Interrupt 10h: every mode set noted with DAC colour 5 -----------------------------------
# The driver demo shows each check's verdict in colour 5 (green or red) until its scene ends, and
# the next scene starts with a mode set: "mode MM dac RRGGBB" on the console before each one
# gives the verdicts, read inside the guest (a screen shot of bochs lags behind it).
    .globl int10entry
int10entry:
    cmpb  $0, %ah
    jne   1f
    pushw %ax
    pushw %cx
    pushw %dx
    pushw %si
    movb  %al, %cl
    movw  $modetext, %si
    call  saytext
    movb  %cl, %al
    call  sayhex
    movw  $dactext, %si
    call  saytext
    movw  $0x3C7, %dx
    movb  $5, %al
    outb  %al, %dx
    movw  $0x3C9, %dx
    movw  $3, %cx
2:  inb   %dx, %al
    call  sayhex
    loop  2b
    movb  $10, %al
    outb  %al, $0xE9
    popw  %si
    popw  %dx
    popw  %cx
    popw  %ax
1:  ljmp  *%cs:oldint10

saytext:
    movb  %cs:(%si), %al
    testb %al, %al
    jz    1f
    outb  %al, $0xE9
    incw  %si
    jmp   saytext
1:  ret

sayhex:                             # AL as two hex digits
    pushw %ax
    shrb  $4, %al
    call  1f
    popw  %ax
    andb  $15, %al
1:  addb  $'0', %al
    cmpb  $'9', %al
    jbe   2f
    addb  $'A' - '9' - 1, %al
2:  outb  %al, $0xE9
    ret

modetext: .asciz "mode "
dactext:  .asciz " dac "

# ---- The end of the run, for the emulator -----------------------------------------------------
# Port F4h ends qemu (isa-debug-exit); the text "Shutdown" on port 8900h ends bochs.
    .globl poweroff
poweroff:
    cli
    movb  $0, %al
    outb  %al, $0xF4
    movw  $0x8900, %dx
    movw  $shutdowntext, %si
1:  movb  %cs:(%si), %al
    testb %al, %al
    jz    2f
    outb  %al, %dx
    incw  %si
    jmp   1b
2:  hlt
    jmp   2b
shutdowntext: .asciz "Shutdown"

    .data
    .balign 8
gdt:
    .quad 0
    .word 0xFFFF, residentsegment << 4  # 8: 16-bit code at the resident's segment
    .byte 0, 0x9A, 0x00, 0
    .word 0xFFFF, 0                 # 16: data, limit 64 KB, byte granular
    .byte 0, 0x92, 0x00, 0
gdtr:
    .word 23
    .long (residentsegment << 4) + gdt

    .globl launchss, launchsp, launchcs, launchip, launchpsp, callcarry, bootdrive
    .globl resetds, oldint08, oldint10, oldint2f, timerresets, programresets, xmsbase, xmskilobytes, xmsunknown
launchss:      .word 0
launchsp:      .word 0
launchcs:      .word 0
launchip:      .word 0
launchpsp:     .word 0
callerss:      .word 0
calleresp:     .long 0
oldint08:      .long 0
oldint10:      .long 0
oldint2f:      .long 0
timerresets:   .long 0
programresets: .long 0
xmsbase:       .long 0
xmskilobytes:  .word 0
xmsunknown:    .word 0
xmstaken:      .byte 0
callcarry:     .byte 0
resetds:       .byte 0
bootdrive:     .byte 0

    .bss
    .balign 16
stack:         .skip 6144
stacktop:
