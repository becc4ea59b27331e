// bench/player/heavy.h: the heaviest kind of FLI for the player's benchmarks: every pixel of the
// full screen changes in every frame to one of all 256 colours, and every colour of the palette
// changes in every frame. Drawn from a seed, so several files of the kind can be timed.
#pragma once
#include <stdint.h>
#include <string>

namespace heavy {

// Writes frames frames of seed's animation to path; false (and a reason in error) on failure.
bool writefli(const std::string& path, uint32_t seed, int frames, std::string& error, int colours = 256);

}  // namespace heavy
