// bench/player/heavyfli.cpp: writes one FLI of the heaviest kind (see heavy.h), for timing the
// player, mva verify and ffmpeg on it by hand: heavyfli OUT.fli [walk|noise [SEED [FRAMES]]].
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench/player/heavy.h"

int main(int argc, char** argv)
{
    const char* usage =
        "usage: heavyfli OUT.fli [walk|noise [SEED [FRAMES]]]  (frames 1-4000, default 1500)\n";
    if (argc < 2 || argc > 5 || (argc > 2 && strcmp(argv[2], "walk") != 0 && strcmp(argv[2], "noise") != 0)) {
        fprintf(stderr, "%s", usage);
        return 2;
    }
    const heavy::kind k = argc > 2 && strcmp(argv[2], "noise") == 0 ? heavy::noise : heavy::walk;
    const uint32_t seed = argc > 3 ? (uint32_t)strtoul(argv[3], nullptr, 10) : 1;
    const int frames = argc > 4 ? atoi(argv[4]) : 1500;
    if (frames < 1 || frames > 4000) {
        fprintf(stderr, "heavyfli: frames must be 1-4000\n%s", usage);
        return 2;
    }
    std::string error;
    if (!heavy::writefli(argv[1], k, seed, frames, error)) {
        fprintf(stderr, "heavyfli: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
