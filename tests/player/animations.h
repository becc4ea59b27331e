// tests/player/animations.h: animations made in memory for the player's end-to-end tests and
// benchmarks, each for what it makes the converter do, and packintomva run over them as the
// conversion loop of buildmva runs it.
#pragma once
#include <functional>
#include <ostream>
#include "tests/player/playertest.h"

struct picture {
    bytes pixels = bytes(64000, 0);
    bytes palette = bytes(768, 0);
};
typedef std::vector<picture> animation;

animation fullmotion(int count);  // every quad and every colour changes in every frame
animation sprites(int count);     // small sprites moving over a still background
animation awkward();              // repeats, black frames, scattered colours, edge pixels

// Writes the MVA file at path; returns path, or "" when a write or packintomva failed.
std::string packmva(const std::string& path, const animation& frames, mvawindow window, int16_t speed,
                    bool withoutpalettes);

// One animation of a table of cases, packed as given: the case's name, its frames, the window,
// the speed and whether its palettes are left out.
struct packedcase {
    const char* name;
    std::function<animation()> make;
    mvawindow window;
    int16_t speed;
    bool withoutpalettes;
};
inline void PrintTo(const packedcase& c, std::ostream* os) { *os << c.name; }
