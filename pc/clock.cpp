// pc/clock.cpp: model time. Every hardware call costs time from the cost table; events (frame
// landmarks, timer reloads) happen in time order as the clock passes them; due interrupts are
// taken at hardware calls and idle turns. The virtual clock jumps over waits that could only see
// the same value again; the real-time clock follows the host and sleeps through them.
#include <algorithm>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include "pc/machine.h"

pcmachine pc;

// Real time: how far model time may run ahead of the host before a wait sleeps, and how far it
// may fall behind before the host reference gives way. The slack behind absorbs a sleep that
// wakes late; beyond it the model does not jump to catch up (a real CPU is never frozen and
// then moved on, and a program polling input status 1 would miss the two-line retrace): the
// host reference moves forward instead, and the model runs that much behind the wall clock.
static const int64_t realtimelead = 1000000;
static const int64_t realtimelag = 3000000;

pccosts pccosts486()
{
    // A 486DX2-66 with a VESA local-bus VGA: about 16 MB/s into video memory, port I/O to the
    // VGA near 0.3 us and to the ISA timer and interrupt controller near 1 us.
    return pccosts{300, 1000, 100, 60, 2000, 1500, 50};
}

pccosts pczerocosts() { return pccosts{0, 0, 0, 0, 0, 0, 0}; }

[[noreturn]] void pcfail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    fprintf(stderr, "pc model, at %.6f s model time: ", pc.now / 1e9);
    vfprintf(stderr, format, args);
    fprintf(stderr, "\n");
    va_end(args);
    fflush(stderr);
    abort();
}

int64_t hostnow()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * pcnanosecondspersecond + ts.tv_nsec;
}

static int64_t hostelapsed() { return hostnow() - pc.hoststart; }

// The host has run away from the model (a slow window present, a busy machine): let the host
// reference follow so that the model trails it by no more than the lag.
void catchhost()
{
    int64_t behind = hostelapsed() - realtimelag - pc.now;
    if (behind > 0)
        pc.hoststart += behind;
}

static void sleepuntilhost(int64_t elapsed)
{
    int64_t target = pc.hoststart + elapsed;
    timespec ts;
    ts.tv_sec = target / pcnanosecondspersecond;
    ts.tv_nsec = target % pcnanosecondspersecond;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) { }
}

int64_t pcnow() { return pc.now; }

const pcconfig& pcgetconfig() { return pc.config; }

uint64_t pcrefresh() { return pc.refreshes; }

// Events in time order up to t. Frame events win ties with the timer: the display and the
// timer run from separate crystals, so either order is possible; this one is fixed.
void runto(int64_t t)
{
    if (pc.config.clock == pcvirtual && pc.config.timelimit > 0 && t > pc.config.timelimit) {
        pc.now = pc.config.timelimit;
        pcfail("the time limit of %.3f s passed: a wait that never ends?", pc.config.timelimit / 1e9);
    }
    for (;;) {
        int64_t frame = nextframeevent();
        int64_t timer = pitnextirqtime();
        int64_t next = frame < timer ? frame : timer;
        if (next > t)
            break;
        if (next > pc.now)
            pc.now = next;
        if (frame <= timer)
            doframeevent();
        else
            pitirqevent();
    }
    if (t > pc.now) {
        pc.now = t;
        pc.stall = 0;
    }
    int64_t frame = nextframeevent(), timer = pitnextirqtime();
    pc.horizon = std::min(std::min(frame, timer), pc.quickend);
}

// Real time: let the host catch up when the model has run ahead by more than the lead.
static void keeppacewithhost()
{
    int64_t ahead = pc.now - hostelapsed();
    if (ahead > realtimelead)
        sleepuntilhost(pc.now - realtimelead / 2);
}

// With zero costs a loop that polls something other than input status 1 would stand time
// still for ever; after this many calls in a row without time passing the model says so.
static const uint64_t stalllimit = 200000000;

void spendslow(uint32_t cost)
{
    if (pc.config.clock == pcvirtual) {
        if (cost == 0) {
            if (++pc.stall > stalllimit)
                pcfail("%llu hardware calls in a row and no model time passed: a polling loop "
                       "with zero costs that only an idle turn could end?",
                       (unsigned long long)stalllimit);
            return;
        }
        pc.stall = 0;
        runto(pc.now + cost);
        return;
    }
    runto(pc.now + cost);
    catchhost();
    keeppacewithhost();
}

void waituntil(int64_t t)
{
    if (t <= pc.now)
        return;
    if (pc.config.clock == pcvirtual) {
        runto(t);
        return;
    }
    // Step from frame event to frame event so that the window is served while we sleep.
    while (pc.now < t) {
        int64_t step = nextframeevent();
        if (step > t)
            step = t;
        if (step <= pc.now)
            step = pc.now + 1;
        int64_t host = hostelapsed();
        if (step - host > realtimelead)
            sleepuntilhost(step - realtimelead / 2);
        runto(step);
        // A key from the window may end the wait early.
        if (nextdeliverable() <= pc.now)
            break;
    }
}

// IRQ 0 is the highest priority on the master PIC: while it is in service, the keyboard's IRQ 1
// waits as well.
int64_t nextdeliverable()
{
    if (!pc.iflag || pc.isr0)
        return never;
    int64_t best = never;
    if (!(pc.imr & 1)) {
        best = pc.irr0 ? pc.now : pitnextirqtime();
    }
    if (!(pc.imr & 2) && !pc.keys.empty()) {
        int64_t k = pc.keys.front().at > pc.now ? pc.keys.front().at : pc.now;
        if (k < best)
            best = k;
    }
    return best;
}

bool deliverslow()
{
    bool any = false;
    while (pc.iflag && !pc.isr0) {
        if (pc.irr0 && !(pc.imr & 1)) {
            pc.irr0 = false;
            quickderive();
            pc.isr0 = true;
            pc.irqcount++;
            any = true;
            tracepush(pctraceirq, uint16_t(pc.vector08), 0);
            // The CPU pushes the flags, clears IF and enters the handler; its iret restores IF.
            pc.iflag = false;
            pc.handlerdepth++;
            spend(pc.config.costs.interrupt);
            runhandler(pc.vector08);
            pc.handlerdepth--;
            pc.iflag = true;
            continue;
        }
        if (!(pc.imr & 2) && !pc.keys.empty() && pc.keys.front().at <= pc.now) {
            // The BIOS keyboard interrupt stores the key and ends its interrupt itself.
            uint16_t word = pc.keys.front().word;
            pc.keys.erase(pc.keys.begin());
            quickderive();
            keyboardstore(word);
            any = true;
            continue;
        }
        break;
    }
    // The handler's own polls are not the interrupted program's: its next read is fresh.
    if (any)
        pc.pollarmed = false;
    return any;
}

bool waitstep(int64_t limit)
{
    int64_t t = nextdeliverable();
    if (t > limit)
        t = limit;
    if (t == never) {
        if (pc.config.clock != pcrealtime || !windowactive())
            return false;
        t = nextframeevent();
    }
    waituntil(t);
    deliver();
    return true;
}

void hwidle()
{
    if (beginaccess())
        return;
    spend(pc.config.costs.idle);
    if (deliver())
        return;
    if (!waitstep())
        pcfail("an idle turn with nothing left to wait for (IF %s, IRQ 0 %s): the loop "
               "can never end",
               pc.iflag ? "set" : "clear",
               pc.isr0 ? "still in service, no end of interrupt" : "not in service");
}

void pcadvance(int64_t ns)
{
    if (ns <= 0)
        return;
    int64_t target = pc.now + ns;
    while (pc.now < target)
        waitstep(target);  // may stop early in real time for a key from the window
}

void pcadvancerefreshes(uint32_t count)
{
    uint64_t target = pc.refreshes + count;
    while (pc.refreshes < target) {
        int64_t frame = nextframeevent();
        if (frame == never)
            pcfail("waiting for a refresh, but the display does not run");
        waitstep(frame);
    }
}

void tracepush(pctracekind kind, uint16_t port, uint16_t value, int64_t waited)
{
    if (!pc.config.trace)
        return;
    pc.trace.push_back(pctraceentry{pc.now, kind, port, value, waited});
}
