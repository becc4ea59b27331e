// pc/ports.cpp: the I/O port space. Sends each port access to its block of hardware, charges
// its cost, and turns a poll of input status 1 that can only read the same value again into a
// jump to the next edge of the status (or to an interrupt that comes first).
#include "pc/machine.h"

static bool isisa(uint16_t port) { return port < 0x100; }

// Miscellaneous output bit 0 puts the CRTC and input status 1 at 3Dxh (colour) or 3Bxh
// (monochrome); the other range then does not answer. Ports are handled by their 3Dxh names.
static uint16_t crtcrange(uint16_t port)
{
    uint16_t low = port & 0xFFF0;
    uint16_t slot = port & 0x0F;
    if ((low != portmonobase && low != portcolourbase) ||
        (slot != (portcrtc & 0x0F) && slot != (portcrtcdata & 0x0F) && slot != (portstatus1 & 0x0F)))
        return port;
    bool colour = pc.misc & 0x01;
    if ((low == portcolourbase) != colour)
        return 0;  // the range not selected: nothing answers
    return uint16_t(portcolourbase | slot);
}

static void portwrite(uint16_t port, uint8_t value)
{
    tracepush(pctraceout, port, value);
    switch (crtcrange(port)) {
    case portmisc:
        pc.misc = value;
        timingchanged();
        break;
    case portseq: pc.seqindex = value; break;
    case portseqdata: seqwrite(pc.seqindex, value); break;
    case portgc: pc.gcindex = value; break;
    case portgcdata: gcwrite(pc.gcindex, value); break;
    case portcrtc: pc.crtcindex = value; break;
    case portcrtcdata: crtcwrite(pc.crtcindex, value); break;
    case portattr: attrportwrite(value); break;
    case portpelmask:
    case portdacread:
    case portdacwrite:
    case portdacdata: dacportwrite(port, value); break;
    case portpit0:
    case portpit1:
    case portpit2:
    case portpitcontrol: pitwrite(port, value); break;
    case portpic:
    case portpicmask: picwrite(port, value); break;
    default: break;  // nothing answers there
    }
}

void hwoutb(uint16_t port, uint8_t value)
{
    beginaccess();
    portwrite(port, value);
    endaccess(isisa(port) ? pc.config.costs.portisa : pc.config.costs.portvga);
}

// Byte after byte, as rep outsb does it: an interrupt may come between any two.
void hwoutblock(uint16_t port, const uint8_t* data, uint16_t count)
{
    // The palette loads of busy frames, 768 bytes to the DAC at a time: while nothing waits to be
    // delivered and no event falls inside them, the bytes go straight to the DAC and the clock
    // moves on by their cost once, as it would byte by byte.
    const uint32_t cost = pc.config.costs.portvga;
    if (port == portdacdata && count > 0 && cost != 0 && !pc.config.trace && quietaccess() &&
        pc.now + (int64_t)count * cost < pc.horizon) {
        dacdatablock(data, count);
        pc.now += (int64_t)count * cost;
        pc.stall = 0;
        return;
    }
    for (uint16_t i = 0; i < count; i++)
        hwoutb(port, data[i]);
}

void hwoutw(uint16_t port, uint16_t value)
{
    beginaccess();
    portwrite(port, uint8_t(value));
    portwrite(uint16_t(port + 1), uint8_t(value >> 8));
    uint32_t cost = isisa(port) ? pc.config.costs.portisa : pc.config.costs.portvga;
    endaccess(cost + cost / 3);
}

static uint8_t portread(uint16_t port)
{
    switch (crtcrange(port)) {
    case portmiscread: return pc.misc;
    case portseq: return pc.seqindex;
    case portseqdata: return pc.seq[pc.seqindex & 7];
    case portgc: return pc.gcindex;
    case portgcdata: return pc.gc[pc.gcindex & 15];
    case portcrtc: return pc.crtcindex;
    case portcrtcdata: return pc.crtcindex < crtccount ? pc.crtc[pc.crtcindex] : 0xFF;
    case portattr: return pc.attrindex;
    case portattrread: return attrportread();
    case portpelmask:
    case portdacread:
    case portdacwrite:
    case portdacdata: return dacportread(port);
    case portstatus1:
        pc.attrdata = false;  // the next 3C0h write is an index
        if (pc.config.statusfault == pcconfig::statustoggles)
            return pc.toggledstatus ^= status1vretrace | status1displayoff;
        return pc.config.statusfault == pcconfig::statusstuck ? 0 : status1at(pc.now);
    case portpit0:
    case portpit1:
    case portpit2:
    case portpitcontrol: return pitread(port);
    case portpic:
    case portpicmask: return picread(port);
    default: return 0xFF;  // an open bus
    }
}

uint8_t hwinb(uint16_t port)
{
    bool status = crtcrange(port) == portstatus1;
    // A faulty status bit follows no edge: each read is a read.
    bool polling = pc.pollarmed && status && pc.config.statusfault == pcconfig::statusnormal;
    if (beginaccess())
        polling = false;  // an interrupt ran since the last read
    if (polling) {
        // Nothing but reads of this port since the last one: the program can only see the
        // same value again until the status changes or an interrupt runs.
        int64_t start = pc.now;
        int64_t edge = nextstatusedge(pc.now);
        int64_t irq = nextdeliverable();
        int64_t t = edge < irq ? edge : irq;
        if (t == never)
            pcfail("polling input status 1 with the display stopped and no interrupt to come");
        waituntil(t);
        if (!deliver() || pc.now >= edge) {
            uint8_t value = portread(port);
            tracepush(pctracewait, port, value, pc.now - start);
            pc.pollarmed = !endaccess(pc.config.costs.portvga);
            return value;
        }
    }
    uint8_t value = portread(port);
    tracepush(pctracein, port, value);
    bool interrupted = endaccess(isisa(port) ? pc.config.costs.portisa : pc.config.costs.portvga);
    pc.pollarmed = status && !interrupted;
    return value;
}
