// dos/hw.cpp: modex/hw.h on a real PC in real mode: each call is a port instruction, a string
// instruction on segment A000h through FS or ES, or a BIOS or DOS interrupt. Video offsets are
// 16-bit registers, so block forms wrap inside the window as the interface promises, and no word
// access is ever made across the end of the segment (a real 386 faults on that).
#include "modex/hw.h"

#include "dos/dos.h"
#include "dos/videoblocks.h"

extern "C" {
void dosisr08();
void dosrunonstack(hwhandler routine, uint8_t* stacktop);
extern uint16_t doschainvector[2];
extern volatile uint8_t doschainpending;
extern volatile hwhandler dosinterrupthandler;
}

namespace {

enum : uint16_t {
    videosegment = 0xA000,
    biossegment = 0x0040,
};

}  // namespace

// With no handler registered yet, an interrupt through our stub still ends at the controller.
extern "C" void dosnohandler() { hwoutb(portpic, piceoi); }

uint16_t doscodesegment()
{
    uint16_t segment;
    asm("movw %%cs, %0" : "=r"(segment));
    return segment;
}

// ---- Ports ----------------------------------------------------------------------------------
// Port accesses are ordered with memory accesses: a "memory" clobber on each.
void hwoutb(uint16_t port, uint8_t value)
{
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port) : "memory");
}
void hwoutw(uint16_t port, uint16_t value)
{
    asm volatile("outw %0, %1" : : "a"(value), "Nd"(port) : "memory");
}

// rep outsb: one instruction for a whole palette load instead of a loop of outb.
void hwoutblock(uint16_t port, const uint8_t* data, uint16_t count)
{
    uint16_t si = (uint16_t)(uintptr_t)data;
    asm volatile("rep outsb" : "+S"(si), "+c"(count) : "d"(port) : "memory");
}

uint8_t hwinb(uint16_t port)
{
    uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

// ---- Video memory ---------------------------------------------------------------------------
// FS is loaded on every call: an interrupt handler or resident program elsewhere may have
// changed it since.
uint8_t hwvideoread(uint16_t offset)
{
    uint8_t value;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
                 : "=q"(value)
                 : "r"(videosegment), "r"((uint32_t)offset)
                 : "memory");
    return value;
}

void hwvideowrite(uint16_t offset, uint8_t value)
{
    asm volatile("movw %w0, %%fs\n\tmovb %1, %%fs:(%2)"
                 :
                 : "r"(videosegment), "q"(value), "r"((uint32_t)offset)
                 : "memory");
}

void hwvideowriteblock(uint16_t offset, const uint8_t* data, uint32_t count)
{
    dosvideowriteblock(offset, data, count);
}

void hwvideofill(uint16_t offset, uint8_t value, uint32_t count) { dosvideofill(offset, value, count); }

void hwvideolatchcopy(uint16_t destination, uint16_t source, uint32_t count)
{
    dosvideolatchcopy(destination, source, count);
}

// The loops over 64 KB pieces, out of line so that the one-piece forms stay small enough to go
// inline where the frame decoder calls them (dos/hwinline.h).
void doswritepieces(uint16_t offset, const uint8_t* data, uint32_t count)
{
    for (;;) {
        uint32_t n = dospiece(offset, count);
        dosmovepiece(offset, data, n);
        count -= n;
        if (count == 0)
            return;
        data += n;
        offset = (uint16_t)(offset + n);
    }
}

void dosfillpieces(uint16_t offset, uint8_t value, uint32_t count)
{
    for (;;) {
        uint32_t n = dospiece(offset, count);
        dosfillpiece(offset, value, n);
        count -= n;
        if (count == 0)
            return;
        offset = (uint16_t)(offset + n);
    }
}

void doslatchpieces(uint16_t destination, uint16_t source, uint32_t count)
{
    while (count) {
        uint16_t n = count > 0xFFFF ? 0xFFFF : (uint16_t)count;
        doslatchpiece(destination, source, n);
        count -= n;
        destination = (uint16_t)(destination + n);
        source = (uint16_t)(source + n);
    }
}

// ---- Interrupts ------------------------------------------------------------------------------
void hwcli() { asm volatile("cli" : : : "memory"); }
void hwsti() { asm volatile("sti" : : : "memory"); }

hwvector hwgetvector08()
{
    uint16_t offset, segment;
    asm volatile("pushw %%es\n\t"
                 "int $0x21\n\t"
                 "movw %%es, %1\n\t"
                 "popw %%es"
                 : "=b"(offset), "=r"(segment)
                 : "a"((uint16_t)0x3508)
                 : "memory", "cc");
    return ((uint32_t)segment << 16) | offset;
}

void hwsetvector08(hwvector vector)
{
    asm volatile("pushw %%ds\n\t"
                 "movw %w2, %%ds\n\t"
                 "int $0x21\n\t"
                 "popw %%ds"
                 :
                 : "a"((uint16_t)0x2508), "d"((uint16_t)vector), "r"((uint16_t)(vector >> 16))
                 : "memory", "cc");
}

// One handler at a time: the stub in crt.s calls whichever was registered last. The pointer is
// stored by one 32-bit move, so the caller's interrupt flag is left as it is: the driver calls
// this between its own cli and sti.
hwvector hwhandlervector(hwhandler handler)
{
    dosinterrupthandler = handler;
    return ((uint32_t)doscodesegment() << 16) | (uint16_t)(uintptr_t)dosisr08;
}

void hwchain(hwvector old)
{
    doschainvector[0] = (uint16_t)old;
    doschainvector[1] = (uint16_t)(old >> 16);
    doschainpending = 1;
}

void hwcallonstack(hwhandler routine, uint8_t* stacktop)
{
    // The stack pointer must stay even and below the top; a 32-bit push lands just under it.
    dosrunonstack(routine, (uint8_t*)((uintptr_t)stacktop & ~(uintptr_t)3));
}

// ---- BIOS ------------------------------------------------------------------------------------
void hwsetmode(uint8_t mode)
{
    // Some BIOSes change BP and SI in function 00h; keep everything but AX.
    uint16_t ax = mode;
    asm volatile(
        "pushl %%ebp\n\tpushl %%esi\n\tpushl %%edi\n\tint $0x10\n\tpopl %%edi\n\tpopl %%esi\n\tpopl %%ebp"
        : "+a"(ax)
        :
        : "memory", "cc", "bx", "cx", "dx");
}

uint16_t hwreadkey()
{
    uint16_t ax = 0x0000;
    asm volatile("int $0x16" : "+a"(ax) : : "memory", "cc");
    return ax;
}

int hwkeyready(uint16_t* key)
{
    uint16_t ax = 0x0100;
    uint8_t none;
    asm volatile("int $0x16\n\tsetz %1" : "+a"(ax), "=qm"(none) : : "memory", "cc");
    if (none)
        return 0;
    if (key)
        *key = ax;
    return 1;
}

uint16_t hwbiosword(uint16_t offset)
{
    uint16_t value;
    asm volatile("movw %w1, %%gs\n\tmovw %%gs:(%2), %0"
                 : "=r"(value)
                 : "r"(biossegment), "r"((uint32_t)offset)
                 : "memory");
    return value;
}

uint32_t hwbiosticks()
{
    uint32_t value;  // one 32-bit load: the tick interrupt cannot split it
    asm volatile("movw %w1, %%gs\n\tmovl %%gs:(%2), %0"
                 : "=r"(value)
                 : "r"(biossegment), "r"((uint32_t)biosdataticks)
                 : "memory");
    return value;
}

void (*dosidlewatch)() = 0;

void hwidle()
{
    if (dosidlewatch)
        dosidlewatch();
}
