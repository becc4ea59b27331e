// dos/flat.cpp: the memory of a program linked with flat.ld: code, small data and stack first,
// its large static data (hundreds of KB for the converter) behind them, reached in flat real
// mode (flat.s), then the heap. The memory is DOS's block for the program, grown with function
// 4Ah to the largest it can be; where an XMS driver (HIMEM.SYS) is loaded, a block of extended
// memory, locked and reached through the A20 line, is a second area of the heap, taken when the
// first has no room, and given back at the exit.
#include <stdio.h>
#include <string.h>

#include "dos/dos.h"

extern "C" {
extern uint8_t __farbss_start[];
extern uint8_t __farbss_end[];
int dosflatswitch();
void dosflatrestore();
}

namespace {

// DOS's transfers for data and names above 1 MB (in extended memory) go through this buffer,
// among the large static data (below 1 MB, as the whole image is). The converter hands DOS its
// own buffers, which are static too: only a name or a stray block comes through here.
__attribute__((section(".farbss.bounce"))) uint8_t bounce[4096];

// Function 4Ah on the program's block (ES = its PSP, our own segment): asked for 1 MB, DOS
// refuses and names the largest size it could have; then that size is taken. The size in bytes.
uint32_t growblock()
{
    uint16_t paragraphs = 0xFFFF;
    for (int attempt = 0; attempt < 2; attempt++) {
        uint16_t ax = 0x4A00;
        uint8_t carry;
        asm volatile("pushw %%es\n\t"
                     "pushw %%cs\n\t"
                     "popw %%es\n\t"
                     "int $0x21\n\t"
                     "popw %%es\n\t"
                     "setc %2"
                     : "+a"(ax), "+b"(paragraphs), "=m"(carry)
                     :
                     : "memory", "cc");
        if (!carry)
            break;
    }
    return (uint32_t)paragraphs << 4;
}

// ---- Extended memory through the XMS driver's far entry point ----------------------------------
uint16_t xmsentry[2];  // offset, segment
uint16_t xmshandle;
bool xmsheld, a20held;

// One call of the driver: AH the function, DX its argument; AX back (1: done), DX and BX too.
uint16_t xms(uint16_t ax, uint16_t& dx, uint16_t& bx)
{
    asm volatile("lcallw *%3" : "+a"(ax), "+d"(dx), "+b"(bx) : "m"(xmsentry) : "memory", "cc");
    return ax;
}

void takeextendedmemory()
{
    uint16_t ax = 0x4300;
    asm volatile("int $0x2F" : "+a"(ax) : : "memory", "cc");
    if ((ax & 0xFF) != 0x80)
        return;  // no XMS driver
    uint16_t offset, segment;
    ax = 0x4310;
    asm volatile("pushw %%es\n\t"
                 "int $0x2F\n\t"
                 "movw %%es, %1\n\t"
                 "popw %%es"
                 : "+a"(ax), "=r"(segment), "=b"(offset)
                 :
                 : "memory", "cc");
    xmsentry[0] = offset;
    xmsentry[1] = segment;
    uint16_t dx = 0, bx = 0;
    const uint16_t largest = xms(0x0800, dx, bx);                // KB
    const uint16_t kilobytes = largest > 1024 ? 1024 : largest;  // more than a conversion needs
    if (kilobytes < 64)
        return;
    dx = kilobytes;
    if (xms(0x0900, dx, bx) != 1)
        return;
    xmshandle = dx;
    xmsheld = true;
    if (xms(0x0C00, dx, bx) != 1) {  // lock: DX:BX its address
        dosrelease();
        return;
    }
    const uint32_t address = (uint32_t)dx << 16 | bx;
    if (xms(0x0500, dx, bx) != 1) {  // A20 on, or every address above 1 MB would wrap
        dosrelease();
        return;
    }
    a20held = true;
    const uint32_t base = (uint32_t)doscodesegment() << 4;
    dosheapadd(address - base, address - base + (uint32_t)kilobytes * 1024);
}

}  // namespace

void dosrelease()
{
    uint16_t dx = 0, bx = 0;
    if (a20held)
        xms(0x0600, dx, bx);
    a20held = false;
    if (xmsheld) {
        dx = xmshandle;
        xms(0x0D00, dx, bx);  // unlock (refused when not locked: harmless)
        dx = xmshandle;
        xms(0x0A00, dx, bx);
    }
    xmsheld = false;
}

int dosmemory(uint16_t)
{
    const int flat = dosflatswitch();
    if (flat == 1) {
        printf("Needs real mode: the processor runs in virtual-8086 mode (EMM386, QEMM, a DOS box of "
               "Windows)\n");
        return 1;
    }
    if (flat != 0) {
        printf("Flat real mode could not be set up\n");
        return 1;
    }
    dosaftercall = dosflatrestore;
    const uint32_t top = growblock();
    const uint32_t end = (uint32_t)(uintptr_t)__farbss_end;
    if (top < end) {
        printf("Not enough memory! The program needs %lu KB of free conventional memory, %lu KB are "
               "free: free conventional memory (remove resident programs or load them high)\n",
               (unsigned long)((end + 1023) / 1024), (unsigned long)(top / 1024));
        return 1;
    }
    dosbounce = bounce;
    dosbouncesize = sizeof bounce;
    memset(__farbss_start, 0, (size_t)(end - (uint32_t)(uintptr_t)__farbss_start));  // DOS does not clear it
    dosheapinit(end, top);
    takeextendedmemory();
    return -1;
}
