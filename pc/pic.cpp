// pc/pic.cpp: the 8259A's part in IRQ 0 (request and in-service bits, the mask register, the
// end-of-interrupt commands), the CPU's interrupt flag, the interrupt 08h vector and the
// handlers behind it: the BIOS's own and the program's, reached through far-pointer-like
// vectors as DOS functions 35h and 25h hand them out.
#include <stddef.h>
#include "pc/machine.h"

// The BIOS's INT 08h entry point, where every PC BIOS keeps it.
static const hwvector biosvector08 = 0xF000FEA5u;
// Program handlers get vectors in a segment of their own, one offset each.
static const uint32_t handlersegment = 0x1F00u;

void picreset()
{
    pc.irr0 = false;
    quickderive();
    pc.isr0 = false;
    pc.imr = 0;
    pc.iflag = true;
    pc.handlerdepth = 0;
    pc.irqcount = 0;
    pc.vector08 = biosvector08;
    pc.handlers.clear();
}

void picwrite(uint16_t port, uint8_t value)
{
    if (port == portpicmask) {
        pc.imr = value;  // OCW1: the interrupt mask
        return;
    }
    if ((value & 0x18) != 0)
        return;  // ICW1 and OCW3: initialisation and read selection are not modelled
    uint8_t command = value >> 5;
    if (command == 1) {
        // Non-specific EOI: clears the highest-priority in-service bit, IRQ 0's if set.
        pc.isr0 = false;
    } else if (command == 3 && (value & 7) == 0) {
        pc.isr0 = false;  // specific EOI for IRQ 0
    }
}

uint8_t picread(uint16_t port)
{
    if (port == portpicmask)
        return pc.imr;
    return pc.irr0 ? 0x01 : 0x00;  // the request register, the read the BIOS leaves selected
}

void hwcli()
{
    beginaccess();
    pc.iflag = false;
}

void hwsti()
{
    pc.pollarmed = false;
    pc.iflag = true;
    deliver();
}

hwvector hwgetvector08()
{
    beginaccess();
    endaccess(pc.config.costs.bioscall);
    return pc.vector08;
}

void hwsetvector08(hwvector vector)
{
    beginaccess();
    pc.vector08 = vector;
    endaccess(pc.config.costs.bioscall);
}

hwvector hwhandlervector(hwhandler handler)
{
    if (!handler)
        pcfail("hwhandlervector: a null handler");
    for (size_t i = 0; i < pc.handlers.size(); i++)
        if (pc.handlers[i] == handler)
            return (handlersegment << 16) | uint32_t(i * 16);
    if (pc.handlers.size() >= 4096)
        pcfail("hwhandlervector: too many handlers");
    pc.handlers.push_back(handler);
    return (handlersegment << 16) | uint32_t((pc.handlers.size() - 1) * 16);
}

void runhandler(hwvector vector)
{
    // Handlers chain into handlers; more than a few deep is one that chains to itself.
    static int depth;
    if (depth >= 16)
        pcfail("interrupt handlers chained 16 deep: a handler that passes the interrupt to "
               "itself?");
    if (vector == biosvector08) {
        biosint08();
        return;
    }
    uint32_t offset = vector & 0xFFFF;
    if ((vector >> 16) != handlersegment || offset % 16 != 0 || offset / 16 >= pc.handlers.size())
        pcfail("interrupt through vector %04X:%04X, where no handler is", vector >> 16, vector & 0xFFFF);
    depth++;
    pc.handlers[offset / 16]();
    depth--;
}

void hwchain(hwvector old)
{
    if (pc.handlerdepth <= 0)
        pcfail("hwchain outside an interrupt handler");
    // A far jump to the old handler with the interrupt's own flags: it runs with IF clear
    // and ends the interrupt at the PIC itself.
    pc.iflag = false;
    runhandler(old);
}

void hwcallonstack(hwhandler routine, uint8_t* stacktop)
{
    if (!routine || !stacktop)
        pcfail("hwcallonstack: a null routine or stack");
    beginaccess();
    routine();
}

bool pcinterruptflag() { return pc.iflag; }

bool pcirq0inservice() { return pc.isr0; }

uint64_t pcinterruptcount() { return pc.irqcount; }
