// bench/player/heavy.h: the heaviest kind of FLI for the player's benchmarks: full screen, every
// pixel changing in every frame, every colour of the palette changing in every frame. Drawn from
// a seed, so that several files of the kind are timed and no one file decides.
#pragma once
#include <stdint.h>
#include <string>

namespace heavy {

enum kind {
    // Every pixel steps one colour up or down: over the frames it takes any of the 256 colours,
    // and about half the pixels come back to the colour they had two frames before, so the
    // frames pack into short runs (about 64 KB of MVA a frame, the most runs a frame).
    walk,
    // Every pixel takes any other of the 256 colours: long literal runs, the most bytes.
    noise,
};

// Writes frames frames of the kind drawn from seed to path; false (and a reason in error) when
// the file could not be written.
bool writefli(const std::string& path, kind k, uint32_t seed, int frames, std::string& error);

}  // namespace heavy
