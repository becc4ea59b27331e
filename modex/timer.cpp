// modex/timer.cpp: the retrace timer. Channel 0 is reloaded at every retrace start so that
// interrupt 08h comes about 100 counts before the next one; the handler then carries out the
// pending flip and palette inside the retrace, calls the user routine once a frame, and passes
// interrupts on to the old handler at its own rate of one per 65536 counts.
#include "modex/modex.h"

timerstaterecord timerstate;

namespace {

constexpr uint16_t reloadmargin = 100;  // counts between the interrupt and the retrace
constexpr uint16_t agreement = 8;       // counts two measurements of a frame may differ by
constexpr int measurements = 8;         // before calibration gives up
constexpr int32_t countspersecond = 1193000;
constexpr uint16_t flipwritten = 2;  // flippending: the start is written, the retrace to come

void loadchannel0(uint16_t count)
{
    hwoutb(portpitcontrol, pitmode2lohi);
    hwoutb(portpit0, static_cast<uint8_t>(count & 0xFF));
    hwoutb(portpit0, static_cast<uint8_t>(count >> 8));
}

uint16_t readchannel0()
{
    hwoutb(portpitcontrol, pitlatch0);
    uint8_t low = hwinb(portpit0);
    uint8_t high = hwinb(portpit0);
    return static_cast<uint16_t>(low | (high << 8));
}

// One frame's counts; 0 when a wait for the retrace gave up.
uint16_t measureframe()
{
    if (!vgawaitretrace())
        return 0;
    uint16_t c1 = readchannel0();
    if (!vgawaitretrace())
        return 0;
    uint16_t c2 = readchannel0();
    return static_cast<uint16_t>(c1 - c2);
}

// Mode 13h's registers, which the unchained modes keep where their records do not set them.
constexpr uint8_t mode13misc = 0x63;
constexpr uint8_t mode13htotal = 0x5F;
constexpr uint16_t mode13vtotal = 0x1BF;
constexpr uint8_t misc_clock = 0x0C;  // dot clock select: 00 25.175 MHz, 04 28.322 MHz
constexpr uint8_t misc_clock28 = 0x04;
// Timer counts per dot, times 65536: 1193182 / 25175000 and 1193182 / 28322000.
constexpr uint32_t countsperdot25 = 3106;
constexpr uint32_t countsperdot28 = 2761;

}  // namespace

uint16_t vganominalperiod()
{
    uint8_t misc = mode13misc, htotal = mode13htotal;
    uint16_t vtotal = mode13vtotal;
    if (displaystate.modeactive) {
        const moderecord& record = modetable[displaystate.modenumber];
        if (record.misc != 0)
            misc = record.misc;
        for (uint8_t i = 0; i < record.count; ++i) {
            uint8_t index = static_cast<uint8_t>(record.crtc[i] & 0xFF);
            uint8_t value = static_cast<uint8_t>(record.crtc[i] >> 8);
            if (index == crtchtotal)
                htotal = value;
            else if (index == crtcvtotal)
                vtotal = static_cast<uint16_t>((vtotal & 0x300) | value);
            else if (index == crtcoverflow)  // bit 0: vertical total bit 8; bit 5: bit 9
                vtotal =
                    static_cast<uint16_t>((vtotal & 0xFF) | ((value & 0x01) << 8) | ((value & 0x20) << 4));
        }
    }
    uint32_t linedots = (htotal + 5u) * 8u;
    uint32_t lines = vtotal + 2u;
    uint32_t perdot = (misc & misc_clock) == misc_clock28 ? countsperdot28 : countsperdot25;
    // A line's counts times 65536, then times the lines in two halves so that nothing passes
    // 32 bits.
    uint32_t line = linedots * perdot;
    uint32_t period = (line >> 16) * lines + (((line & 0xFFFF) * lines + 0x8000) >> 16);
    return static_cast<uint16_t>(period > 0xFFFF ? 0xFFFF : period);
}

// An interrupt that spans a retrace makes the wait miss it and one measurement two frames
// long, and a frame of 100 counts or less would leave no reload: measure until two frames
// longer than the margin agree. A retrace bit that never changes ends it at the first wait.
uint16_t vgacalibrate()
{
    loadchannel0(0);
    uint16_t last = 0;
    for (int i = 0; i < measurements; ++i) {
        uint16_t period = measureframe();
        if (period == 0)
            return 0;
        if (period <= reloadmargin) {
            last = 0;
            continue;
        }
        if (last != 0) {
            uint16_t difference = period > last ? period - last : last - period;
            if (difference <= agreement)
                return period;
        }
        last = period;
    }
    return 0;
}

void vgastarttimer(uint16_t retraces)
{
    timerstate.retracesperflip = retraces == 0 ? 1 : static_cast<int16_t>(retraces);
    timerstate.retracessinceflip = 0;
    if (displaystate.timeron == 1)
        return;
    uint16_t period = vgacalibrate();
    // No frame could be measured (an emulated VGA whose retrace bit toggles at every read, or
    // none at all): the timer then paces at the rate the mode should have, whole periods
    // counted by channel 0 itself, and flips land wherever the interrupt finds the beam.
    timerstate.timerpaced = period == 0;
    if (period == 0)
        period = vganominalperiod();
    timerstate.frameperiod = period;
    timerstate.timerreload = timerstate.timerpaced ? period : static_cast<uint16_t>(period - reloadmargin);
    timerstate.refreshrate = static_cast<uint16_t>(countspersecond / period);
    timerstate.tickcount = 0;

    hwcli();
    timerstate.oldhandler = hwgetvector08();
    // Whatever a flip or palette load left pending before the last stop is stale now.
    displaystate.flippending = 0;
    displaystate.palettecount = 0;
    displaystate.timeron = 1;
    hwsetvector08(hwhandlervector(vgaretracehandler));
    loadchannel0(timerstate.timerreload);
    hwsti();
}

void vgastoptimer()
{
    if (displaystate.timeron == 0)
        return;
    hwcli();
    hwsetvector08(timerstate.oldhandler);
    loadchannel0(0);
    displaystate.timeron = 0;
    hwsti();
}

void vgasetuserroutine(void (*routine)())
{
    hwcli();
    timerstate.userroutine = routine;
    hwsti();
}

void vgaretracehandler()
{
    ++timerstate.tickcount;
    if (timerstate.retracessinceflip < INT16_MAX)
        timerstate.retracessinceflip = static_cast<int16_t>(timerstate.retracessinceflip + 1);
    // Paced by the timer alone, a flip's start address is written at one run and taken by the
    // VGA at whatever retrace comes next: only at the run after it is the page left free.
    if (displaystate.flippending == flipwritten)
        displaystate.flippending = 0;
    bool flipdue =
        timerstate.retracessinceflip >= timerstate.retracesperflip && displaystate.flippending == 1;
    if (flipdue) {
        hwoutw(portcrtc, displaystate.pendingstartlow);
        hwoutw(portcrtc, displaystate.pendingstarthigh);
    }

    // Park the channel so that it cannot interrupt during the wait, then restart the frame's
    // count at the retrace start to stay in phase with the display. Paced by the timer alone,
    // channel 0 goes on counting whole periods.
    if (!timerstate.timerpaced) {
        loadchannel0(0xFFFF);
        vgawaitvretrace(true);
        loadchannel0(timerstate.timerreload);
    }

    if (flipdue) {
        timerstate.retracessinceflip = 0;
        hwoutb(portattr, static_cast<uint8_t>(displaystate.pendingpanning & 0xFF));
        hwoutb(portattr, static_cast<uint8_t>(displaystate.pendingpanning >> 8));
        displaystate.flippending = timerstate.timerpaced ? flipwritten : 0;
    }

    uint16_t count = displaystate.palettecount;
    if (count != 0) {
        if (count > 256)
            count = 256;
        hwoutb(portdacwrite, static_cast<uint8_t>(displaystate.palettestart & 0xFF));
        hwoutblock(portdacdata, displaystate.palettebuffer, static_cast<uint16_t>(count * 3));
        displaystate.palettecount = 0;
    }

    void (*routine)() = timerstate.userroutine;
    if (routine != nullptr && timerstate.inuserroutine == 0) {
        timerstate.inuserroutine = 1;
        hwsti();
        hwcallonstack(routine, timerstate.privatestack + sizeof timerstate.privatestack);
        hwcli();
        timerstate.inuserroutine = 0;
    }

    uint16_t before = timerstate.chainaccumulator;
    timerstate.chainaccumulator = static_cast<uint16_t>(before + timerstate.frameperiod);
    if (timerstate.chainaccumulator < before)
        hwchain(timerstate.oldhandler);
    else
        hwoutb(portpic, piceoi);
}
