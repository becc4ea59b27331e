// bench/player/heavyfli.cpp: writes one FLI of the heaviest kind (see heavy.h), for timing the
// player, mva verify and ffmpeg on it by hand: heavyfli OUT.fli [SEED [FRAMES]].
#include <stdio.h>
#include <stdlib.h>

#include "bench/player/heavy.h"

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        fprintf(stderr, "usage: heavyfli OUT.fli [SEED [FRAMES]]  (frames 1-4000, default 1500)\n");
        return 2;
    }
    uint32_t seed = argc > 2 ? (uint32_t)strtoul(argv[2], nullptr, 10) : 1;
    int frames = argc > 3 ? atoi(argv[3]) : 1500;
    if (frames < 1 || frames > 4000) {
        fprintf(stderr, "heavyfli: frames must be 1-4000\n");
        return 2;
    }
    std::string error;
    int colours = getenv("COLOURS") ? atoi(getenv("COLOURS")) : 256;
    if (!heavy::writefli(argv[1], seed, frames, error, colours)) {
        fprintf(stderr, "heavyfli: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
