// tests/dos/mvatime.cpp: MVATIME.COM <mva file> [speed]: SHOWMVA.COM with a count at the end.
// It plays the file through showmva itself, then prints "frames <n> runs <m> period <p> ticks
// <t>": the frames drawn, the retrace handler's runs (one per refresh) from the start of the
// timer to its stop, the frame period in timer counts, and the BIOS ticks that went by. At
// speed 1 a player that never misses a refresh needs frames plus a fixed few runs
// (bench/dos/cycles.py); the ticks show whether the BIOS clock kept time (clock_test.cpp).
#include <stdio.h>

#include "modex/modex.h"
#include "modex/hw.h"
#include "player/player.h"

int main(int argc, char** argv)
{
    uint32_t before = hwbiosticks();
    int status = showmva(argc, argv);
    uint32_t after = hwbiosticks();
    printf("frames %u runs %lu period %u ticks %lu\n", (unsigned)mvareader.framesdone,
           (unsigned long)timerstate.tickcount, (unsigned)timerstate.frameperiod, (unsigned long)(after - before));
    return status;
}
