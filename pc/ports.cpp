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
    if ((low != port_monobase && low != port_colourbase) ||
        (slot != (port_crtc & 0x0F) && slot != (port_crtcdata & 0x0F) && slot != (port_status1 & 0x0F)))
        return port;
    bool colour = pc.misc & 0x01;
    if ((low == port_colourbase) != colour)
        return 0;  // the range not selected: nothing answers
    return uint16_t(port_colourbase | slot);
}

static void portwrite(uint16_t port, uint8_t value)
{
    tracepush(pctraceout, port, value);
    switch (crtcrange(port)) {
    case port_misc:
        pc.misc = value;
        timingchanged();
        break;
    case port_seq: pc.seqindex = value; break;
    case port_seqdata: seqwrite(pc.seqindex, value); break;
    case port_gc: pc.gcindex = value; break;
    case port_gcdata: gcwrite(pc.gcindex, value); break;
    case port_crtc: pc.crtcindex = value; break;
    case port_crtcdata: crtcwrite(pc.crtcindex, value); break;
    case port_attr: attrportwrite(value); break;
    case port_pelmask:
    case port_dacread:
    case port_dacwrite:
    case port_dacdata: dacportwrite(port, value); break;
    case port_pit0:
    case port_pit1:
    case port_pit2:
    case port_pitcontrol: pitwrite(port, value); break;
    case port_pic:
    case port_picmask: picwrite(port, value); break;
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
    case port_miscread: return pc.misc;
    case port_seq: return pc.seqindex;
    case port_seqdata: return pc.seq[pc.seqindex & 7];
    case port_gc: return pc.gcindex;
    case port_gcdata: return pc.gc[pc.gcindex & 15];
    case port_crtc: return pc.crtcindex;
    case port_crtcdata: return pc.crtcindex < crtc_count ? pc.crtc[pc.crtcindex] : 0xFF;
    case port_attr: return pc.attrindex;
    case port_attrread: return attrportread();
    case port_pelmask:
    case port_dacread:
    case port_dacwrite:
    case port_dacdata: return dacportread(port);
    case port_status1:
        pc.attrdata = false;  // the next 3C0h write is an index
        if (pc.config.statusfault == pcconfig::statustoggles)
            return pc.toggledstatus ^= status1_vretrace | status1_displayoff;
        return pc.config.statusfault == pcconfig::statusstuck ? 0 : status1at(pc.now);
    case port_pit0:
    case port_pit1:
    case port_pit2:
    case port_pitcontrol: return pitread(port);
    case port_pic:
    case port_picmask: return picread(port);
    default: return 0xFF;  // an open bus
    }
}

uint8_t hwinb(uint16_t port)
{
    bool status = crtcrange(port) == port_status1;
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
