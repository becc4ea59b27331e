// pc/pit.cpp: the 8253/8254 timer, channel 0, clocked at 1 193 182 Hz, driving IRQ 0. Periodic
// (modes 2 and 3; the one-shot modes count as mode 2): the counter falls from the reload value N
// to 1 and reloads (by twos, twice a period, in mode 3), one IRQ 0 edge per N clocks. A control
// word stops the channel until the count is written; the counter then loads on the next clock,
// so a new count takes effect at once. A count written without a control word waits for the end
// of the running period. Count 0 means 65536. The latch command freezes the count until both
// bytes are read.
#include "pc/machine.h"

static const int64_t pitclock = 1193182;

uint64_t pittickat(int64_t t)
{
    if (t <= 0)
        return 0;
    return uint64_t((__int128)t * pitclock / pcnanosecondspersecond);
}

int64_t pittime(uint64_t tick)
{
    __int128 n = (__int128)tick * pcnanosecondspersecond;
    return int64_t((n + pitclock - 1) / pitclock);
}

// The BIOS leaves channel 0 as a square wave (mode 3) of 65536 clocks.
void pitreset()
{
    pc.pitmode = 3;
    pc.pitaccess = 3;
    pc.pitwantshigh = false;
    pc.pitreadhigh = false;
    pc.pitlatched = false;
    pc.pitpending = false;
    pc.pitreload = 65536;
    pc.pitcounting = true;
    pc.pitloadtick = pittickat(pc.now) + 1;
    pc.pitnextirq = pc.pitloadtick + pc.pitreload;
    pc.pitirqtime = pittime(pc.pitnextirq);
    unsettle();
}

static void schedule()
{
    pc.pitirqtime = pc.pitcounting ? pittime(pc.pitnextirq) : never;
    unsettle();
}

int64_t pitnextirqtime() { return pc.pitirqtime; }

// The count reached 1 and the counter reloaded: OUT rises and IRQ 0 is requested. The PIC keeps
// one pending request; edges while it is pending are lost.
void pitirqevent()
{
    pc.irr0 = true;
    quickderive();
    if (pc.pitpending) {
        pc.pitpending = false;
        pc.pitloadtick = pc.pitnextirq;
        pc.pitreload = pc.pitpendingreload;
    }
    pc.pitnextirq += pc.pitreload;
    schedule();
}

static uint16_t pitvalue()
{
    if (!pc.pitcounting)
        return uint16_t(pc.pitreload);
    uint64_t tick = pittickat(pc.now);
    if (tick < pc.pitloadtick)
        return uint16_t(pc.pitreload);
    uint64_t elapsed = (tick - pc.pitloadtick) % pc.pitreload;
    if ((pc.pitmode & 3) == 3) {
        // Square wave: the counter falls by two through each half of the period.
        uint32_t half = pc.pitreload / 2;
        return uint16_t(pc.pitreload - 2 * (elapsed % (half ? half : 1)));
    }
    return uint16_t(pc.pitreload - elapsed);
}

static void pitload(uint32_t count)
{
    uint32_t reload = count ? count : 65536;
    if (pc.pitcounting) {
        // No control word since the last count: the new one waits for the next reload.
        pc.pitpending = true;
        pc.pitpendingreload = reload;
        return;
    }
    pc.pitreload = reload;
    pc.pitcounting = true;
    pc.pitloadtick = pittickat(pc.now) + 1;
    pc.pitnextirq = pc.pitloadtick + reload;
    schedule();
}

void pitwrite(uint16_t port, uint8_t value)
{
    if (port == portpitcontrol) {
        if ((value >> 6) != 0)
            return;  // channels 1 and 2 and the read-back command are not modelled
        uint8_t access = (value >> 4) & 3;
        if (access == 0) {
            // Counter latch: a second latch before the read is ignored.
            if (!pc.pitlatched) {
                pc.pitlatch = pitvalue();
                pc.pitlatched = true;
                pc.pitreadhigh = false;
            }
            return;
        }
        pc.pitaccess = access;
        pc.pitmode = (value >> 1) & 7;
        pc.pitcounting = false;
        schedule();
        pc.pitpending = false;
        pc.pitlatched = false;
        pc.pitwantshigh = false;
        pc.pitreadhigh = false;
        return;
    }
    if (port != portpit0)
        return;
    switch (pc.pitaccess) {
    case 1: pitload(value); break;
    case 2: pitload(uint32_t(value) << 8); break;
    default:
        if (!pc.pitwantshigh) {
            pc.pitlow = value;
            pc.pitwantshigh = true;
        } else {
            pc.pitwantshigh = false;
            pitload(pc.pitlow | (uint32_t(value) << 8));
        }
        break;
    }
}

uint8_t pitread(uint16_t port)
{
    if (port != portpit0)
        return 0xFF;
    uint16_t v = pc.pitlatched ? pc.pitlatch : pitvalue();
    switch (pc.pitaccess) {
    case 1: pc.pitlatched = false; return uint8_t(v);
    case 2: pc.pitlatched = false; return uint8_t(v >> 8);
    default:
        if (!pc.pitreadhigh) {
            pc.pitreadhigh = true;
            return uint8_t(v);
        }
        pc.pitreadhigh = false;
        pc.pitlatched = false;
        return uint8_t(v >> 8);
    }
}

uint32_t pcpitreload() { return pc.pitcounting ? pc.pitreload : 0; }

uint32_t pcpitcounter() { return pitvalue(); }
