// pc/machine.h: the one record of the modelled PC's state and the routines its blocks share.
// Private to pc/: each block's file owns its part of the record, raw registers are stored as
// written, and the derived fields beside them are recomputed whenever a register changes.
#pragma once
#include <stdint.h>
#include <vector>
#include "modex/hw.h"
#include "pc/pc.h"

// Display timing derived from the CRTC, sequencer and miscellaneous output registers.
struct vgatiming {
    int64_t clock;      // dot clock, Hz
    uint32_t linedots;  // dot clocks per raster line
    uint32_t hdedots;   // dot clocks of active display in a line
    uint32_t lines;     // raster lines per frame
    uint32_t activelines;
    uint32_t vrs, vre;  // retrace from line vrs up to (not including) line vre
    bool operator==(const vgatiming&) const = default;
};

// Things the display does once per frame, at the start of a given line.
enum frameeventkind { eventframestart, eventrender, eventlatchstart };
struct frameevent {
    uint32_t line;
    frameeventkind kind;
};

struct pendingkey {
    int64_t at;
    uint16_t word;
};

struct pcmachine {
    pcconfig config;

    // ---- clock ----
    int64_t now;
    int64_t hoststart;  // host monotonic ns at reset, moved on when the model trails
                        // the host by more than the allowed lag (real-time clock)
    bool pollarmed;     // the last hardware call was a read of input status 1
    uint64_t stall;     // hardware calls in a row that let no time pass
    int64_t quickend;   // the virtual clock may move on by costs alone below this time (the
                        // time limit); the real-time clock never does
    int64_t horizon;    // ... and below this one: the next frame event and timer reload as
                        // they stood when time last ran; INT64_MIN once either may have moved

    // input status 1 last read, with pcconfig::statustoggles
    uint8_t toggledstatus;

    // ---- VGA registers as written ----
    uint8_t misc;
    uint8_t seqindex, seq[8];
    uint8_t gcindex, gc[16];
    uint8_t crtcindex, crtc[32];
    uint8_t attrindex;  // with the palette address source in bit 5
    bool attrdata;      // flip-flop: the next 3C0h write is data
    uint8_t attr[32];
    uint8_t dacwrite, dacread, dacwritephase, dacreadphase, dacstate, pelmask;
    uint8_t dacpending[3];
    uint8_t dac[768];

    // ---- VGA memory ----
    uint8_t planes[4][65536];
    uint8_t latch[4];

    // ---- derived memory state ----
    uint8_t mapmask;
    bool chain4, oddeven, mapped;
    bool plainwrite;          // write mode 0, no rotate, no function, no set/reset, mask FFh
    bool latchwrite;          // a write stores the latches whatever the CPU data
    bool straight;            // unchained, mapped, plain writes: each selected plane takes the bytes
    uint8_t* writeplanes[4];  // straight: the selected planes, in order
    int writeplanecount;      // how many; 0 when not straight
    bool maskedcopies;        // the host's processor stores a short run in one masked move
    uint8_t* quickplane;      // the one plane a straight write goes to, on the virtual clock with
                              // writes that cost time and no interrupt or key requested; else null

    // ---- display timing and scan-out ----
    vgatiming timing;
    int64_t t0;         // model time of dot 0 of frame 0 under this timing
    uint64_t framen;    // frame of the next frame event (relative to t0)
    uint32_t eventi;    // index of the next frame event in events
    int64_t eventtime;  // model time of that event; -1 when it must be worked out
    std::vector<frameevent> events;
    bool torn;  // the timing changed during this frame
    uint16_t latchedstart;
    uint8_t latchedpan;
    int64_t framestarttime;
    uint64_t refreshes;
    std::vector<uint8_t> pixels;
    uint8_t picturedac[768];
    pcpicture picture;
    pcsink sink;
    pcsinkwants sinkwants;
    void* sinkcontext;

    // ---- PIT channel 0 ----
    uint8_t pitmode, pitaccess;  // mode (bits 3:1), read/load bits (5:4) of the control word
    bool pitcounting;
    bool pitwantshigh;  // low byte of a 16-bit count written, high byte expected
    bool pitreadhigh;   // low byte of a 16-bit read taken, high byte next
    uint8_t pitlow;
    uint32_t pitreload;    // 1-65536
    uint64_t pitloadtick;  // PIT clock at which the counter held pitreload
    uint64_t pitnextirq;   // PIT clock of the next reload (IRQ 0 edge)
    int64_t pitirqtime;    // its model time, never while not counting
    bool pitpending;       // a count written without a control word: next reload
    uint32_t pitpendingreload;
    bool pitlatched;
    uint16_t pitlatch;

    // ---- PIC and CPU ----
    bool irr0, isr0;
    uint8_t imr;
    bool iflag;
    int handlerdepth;
    uint64_t irqcount;
    hwvector vector08;
    std::vector<hwhandler> handlers;

    // ---- BIOS data area and keyboard ----
    uint8_t biosdata[256];
    std::vector<pendingkey> keys;  // sorted by time

    // ---- trace ----
    std::vector<pctraceentry> trace;
};

extern pcmachine pc;

[[noreturn]] void pcfail(const char* format, ...);
void tracepush(pctracekind kind, uint16_t port, uint16_t value, int64_t waited = 0);

// clock.cpp
constexpr int64_t never = INT64_MAX;
void runto(int64_t t);  // events up to t in order; now = t
void spendslow(uint32_t cost);
void waituntil(int64_t t);  // a wait: virtual jumps, real time sleeps; events on the way
int64_t hostnow();
void catchhost();
int64_t nextdeliverable();  // earliest time an interrupt or key can be taken
bool deliverslow();

// A frame event or timer reload may have come closer: the next access takes the long way.
inline void unsettle() { pc.horizon = INT64_MIN; }

// An access took cost ns. Nearly every access of a busy program ends before the next frame
// event or timer reload: the virtual clock then only moves on.
inline void spend(uint32_t cost)
{
    int64_t t = pc.now + cost;
    if (cost != 0 && t < pc.horizon) {
        pc.now = t;
        pc.stall = 0;
        return;
    }
    spendslow(cost);
}

// Takes every interrupt and key that can be taken now; most calls find nothing requested.
inline bool deliver()
{
    if ((!pc.irr0 && pc.keys.empty()) || !pc.iflag || pc.isr0)
        return false;
    return deliverslow();
}

// Every hardware call: ends a poll, takes due interrupts.
inline bool beginaccess()
{
    pc.pollarmed = false;
    if (pc.config.clock == pcrealtime)
        catchhost();
    return deliver();
}

// The start of an access that beginaccess would have nothing to do for: virtual clock and
// nothing to deliver. False: take the full path (which calls beginaccess).
inline bool quietaccess()
{
    pc.pollarmed = false;
    return pc.config.clock == pcvirtual && ((!pc.irr0 && pc.keys.empty()) || !pc.iflag || pc.isr0);
}

// Charges the cost, then takes what came due meanwhile. An interrupt is recognised between
// instructions: one that came due while this access took its time (or that the access itself
// unmasked or ended) is taken right after it.
inline bool endaccess(uint32_t cost)
{
    spend(cost);
    return deliver();
}
// One step of every wait in the model: time runs to the next event that can be taken (at limit
// at the latest) and it is taken. With nothing left to come, a window in real time may still
// bring a key, so time runs to the next refresh instead. False: nothing can ever come.
bool waitstep(int64_t limit = never);

// seq.cpp, gc.cpp, crtc.cpp, attr.cpp, dac.cpp: register ports
void seqwrite(uint8_t index, uint8_t value);
void gcwrite(uint8_t index, uint8_t value);
void crtcwrite(uint8_t index, uint8_t value);
void attrportwrite(uint8_t value);
uint8_t attrportread();
void dacportwrite(uint16_t port, uint8_t value);
void dacdatablock(const uint8_t* data, uint16_t count);  // count bytes to the data port, as dacportwrite
uint8_t dacportread(uint16_t port);
void memoryderive();      // memory.cpp: recompute the derived memory state
bool hostmaskedcopies();  // memory.cpp: whether the host's processor has AVX-512 BW and VL
// memory.cpp: recompute quickplane; called wherever IRQ 0's request or the keys to come change.
void quickderive();

// scanout.cpp and timing
vgatiming timingfromregisters();
void timingreset();    // power on: frame 0 begins now
void timingchanged();  // rebase the frame clock on a new timing
int64_t nextframeevent();
void doframeevent();
uint8_t status1at(int64_t t);
int64_t nextstatusedge(int64_t t);
void scanout();

// pit.cpp, pic.cpp
uint64_t pittickat(int64_t t);   // PIT clocks elapsed at t
int64_t pittime(uint64_t tick);  // first model time at which tick has elapsed
void pitwrite(uint16_t port, uint8_t value);
uint8_t pitread(uint16_t port);
int64_t pitnextirqtime();
void pitirqevent();
void picwrite(uint16_t port, uint8_t value);
uint8_t picread(uint16_t port);
void runhandler(hwvector vector);

// bios.cpp, keyboard.cpp
void biossetmode(uint8_t mode);
void biosint08();
void keyboardreset();
bool keyboardstore(uint16_t word);

// frontends
void windowframe(const pcpicture* picture);  // once per refresh: present (nullptr: black), read events
void windowpump();                           // read events only
void windowreset();
bool windowactive();  // a window is open and not closed
