// bench/dos/mvatime.cpp: MVATIME.COM <mva file> [speed]: SHOWMVA.COM with a count at the end.
// It plays the file through showmva itself, then prints "frames <n> runs <m>": the frames drawn
// and the retrace handler's runs (one per refresh) from the start of the timer to its stop.
// At speed 1 a player that never misses a refresh needs frames plus a fixed few runs.
#include <stdio.h>

#include "modex/modex.h"
#include "player/player.h"

int main(int argc, char** argv)
{
    int status = showmva(argc, argv);
    printf("frames %u runs %lu\n", (unsigned)mvareader.framesdone, (unsigned long)timerstate.tickcount);
    return status;
}
