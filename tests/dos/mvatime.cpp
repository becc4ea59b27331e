// tests/dos/mvatime.cpp: MVATIME.COM <mva file> [speed]: SHOWMVA.COM with a count at the end.
// It plays the file through showmva itself, then prints "frames <n> runs <m> period <p> ticks
// <t>": the frames drawn, the retrace handler's runs (one per refresh) from the start of the
// timer to its stop, the frame period in timer counts, and the BIOS ticks that went by. At
// speed 1 a player that never misses a refresh needs frames plus a fixed few runs
// (bench/dos/cycles.py); the ticks show whether the BIOS clock kept time (clock_test.cpp).
//
// MVATIME.COM <mva file> <speed> F: the same play loop with hooks that time each frame's
// decoding (from the flip of the frame before, or the opening, to the frame's own flip request)
// on PIT channel 2, the speaker's timer, which nothing else here uses; after the count line it
// prints "frame <k> <timer counts> <of them waiting>" for every frame, k from 1. The waits are
// the busy-wait turns inside the decoding (a second palette load in one frame waits for the
// retrace that takes the first): the gaps between turns that follow each other closely.
#include <stdio.h>
#include <stdlib.h>

#include "dos/dos.h"
#include "modex/modex.h"
#include "modex/hw.h"
#include "player/player.h"

namespace {

// PIT channel 2 counting down from 65536 in mode 2, its gate opened through port 61h with the
// speaker's data bit left off: silent. A reading is the count at the latch.
namespace stopwatch {
enum : uint16_t {
    counter = 0x42,
    portb = 0x61,          // bit 0: channel 2's gate; bit 1: speaker data
    channel2mode2 = 0xB4,  // channel 2, low then high byte, mode 2, binary
    latch2 = 0x80,
};

void start()
{
    hwoutb(portb, (uint8_t)((hwinb(portb) & ~2) | 1));
    hwoutb(portpitcontrol, channel2mode2);
    hwoutb(counter, 0);
    hwoutb(counter, 0);
}

uint16_t read()
{
    hwoutb(portpitcontrol, latch2);
    uint8_t low = hwinb(counter);
    return (uint16_t)(low | hwinb(counter) << 8);
}
}  // namespace stopwatch

struct frametimes {
    uint32_t* counts = 0;  // two per frame: all, waiting
    uint16_t frames = 0;   // room for this many
    uint16_t done = 0;
    uint16_t since = 0;      // reading at the last flip
    uint32_t sinceruns = 0;  // the retrace handler's runs then
    uint8_t decoding = 0;    // between a frame's start and its flip request
    uint8_t idled = 0;       // lastidle holds the reading at the last idle turn
    uint16_t lastidle = 0;
    uint32_t waited = 0;  // counts of this frame spent in busy waits
};
frametimes times;

// Turns of one wait follow each other within a few hundred instructions (the retrace handler's
// run included); a longer gap is work between two waits.
enum { sameidle = 400 };

void idleturn()
{
    if (!times.decoding)
        return;
    uint16_t now = stopwatch::read();
    uint16_t gap = (uint16_t)(times.lastidle - now);
    if (times.idled && gap < sameidle)
        times.waited += gap;
    times.idled = 1;
    times.lastidle = now;
}

int timeframe(void* context, int where)
{
    frametimes& t = *(frametimes*)context;
    if (where == playopened) {
        t.frames = mvareader.header.framecount;
        if (t.frames > 8000)
            t.frames = 8000;  // one allocation stays under 64 KB
        t.counts = (uint32_t*)malloc(8u * t.frames + 8);
        if (!t.counts)
            t.frames = 0;
    } else if (where == playflipping) {
        t.decoding = 0;
        if (t.done < t.frames) {
            // The channel counts down and wraps every 65536 counts; the handler's runs, one a
            // frame period, tell how many wraps went by.
            uint16_t counted = (uint16_t)(t.since - stopwatch::read());
            uint32_t estimate = (timerstate.tickcount - t.sinceruns) * (uint32_t)timerstate.frameperiod;
            uint32_t elapsed = counted;
            while (elapsed + 32768 < estimate)
                elapsed += 65536;
            t.counts[2 * t.done] = elapsed;
            t.counts[2 * t.done + 1] = t.waited;
            t.done++;
        }
    }
    if (where == playopened || where == playflipped) {
        t.waited = 0;
        t.idled = 0;
        t.decoding = 1;
        t.sinceruns = timerstate.tickcount;
        t.since = stopwatch::read();
    }
    return playgo;
}

}  // namespace

int main(int argc, char** argv)
{
    bool timed = argc == 4 && argv[3][0] == 'F' && argv[3][1] == 0;
    uint32_t before = hwbiosticks();
    int status;
    if (timed) {
        stopwatch::start();
        dosidlewatch = idleturn;
        const playhooks hooks = {timeframe, &times};
        status = playanimation(argv[1], (int16_t)atoi(argv[2]), &hooks);
    } else {
        status = showmva(argc, argv);
    }
    uint32_t after = hwbiosticks();
    printf("frames %u runs %lu period %u ticks %lu\n", (unsigned)mvareader.framesdone,
           (unsigned long)timerstate.tickcount, (unsigned)timerstate.frameperiod,
           (unsigned long)(after - before));
    for (uint16_t k = 0; k < times.done; k++)
        printf("frame %u %lu %lu\n", (unsigned)(k + 1), (unsigned long)times.counts[2 * k],
               (unsigned long)times.counts[2 * k + 1]);
    free(times.counts);
    return status;
}
