// hosted/animation.h: any animation made into a 320 x 200 FLI for the converter, the common
// road of mva import and mva make. A source is read once, frame by frame, for the frame times
// and the colours; its fitted screens are kept in a scratch file (not in memory) for the second
// pass, which maps the pictures and writes them (the source is read again only when the scratch
// file cannot be written). Its times are mapped onto the display's refreshes (timing.h), its
// colours onto one palette or a palette per frame (quantise.h).
#pragma once
#include <stdint.h>
#include <functional>
#include <string>
#include <vector>
#include "hosted/quantise.h"
#include "hosted/timing.h"

// Hands over each frame as it is read: the 320 x 200 screen in 8-bit RGB (the picture already
// in its place) and its start in seconds. take returns false to stop.
using framesink = std::function<bool(const std::vector<uint8_t>& rgb, double start)>;

struct animationsource {
    virtual ~animationsource() = default;
    // Every frame from the first, in order; false with message when the input cannot be read.
    virtual bool read(const framesink& take, std::string& message) = 0;
    // Valid after a read: when the last frame ends, in seconds.
    virtual double end() const = 0;
};

// Pictures a second of a picture sequence (a pattern or a folder), which has no times of its
// own: FFmpeg's own for a pattern, so that make and import time a sequence alike.
constexpr double sequencerate = 25;

enum palettemode { paletteauto, paletteshared, paletteperframe };

struct animationoptions {
    dithering dither = dithernone;
    palettemode palette = paletteauto;  // auto: shared when all colours fit or must be reduced,
                                        // per frame when only each frame's colours fit; per
                                        // frame: a frame's own colours only where they better it
    double fps = 0;                     // > 0: frame n starts at n / fps, whatever the source says
    int leastrefreshes = 1;             // no fewer refreshes a frame (a target PC's need)
    double rate = 0;                    // > 0: each start on a tick of rate a second, the length kept
    const char* who = "mva";            // the head of messages and progress ("mva make")
    int threads = 0;                    // the cores to work on (0: the machine's); the FLI is
                                        // the same on any number
    // Per frame: the frames (from 0, ascending, each the first of its picture) that keep the
    // palette shown before them, their pixels mapped to it, as colours of their own would show
    // them late. For the timing as planned with leastrefreshes.
    std::vector<long> keeppalette;
};

struct animationreport {
    long pictures = 0;  // source frames read
    timingplan timing;
    std::string colours;              // how the palette was made, for the user
    long palettechanges = 0;          // per frame: the frames that bring colours of their own
    std::vector<long> paletteframes;  // and those frames (from 0), ascending
    std::vector<double> starts;       // the source frames' times, as timed, for plans of other lengths
    double end = 0;                   // and the end
};

// Writes the FLI (speed: the refreshes of a frame) at fliname. Messages go to stderr as it goes;
// false with message on failure.
bool writeanimation(animationsource& source, const animationoptions& options, const std::string& fliname,
                    animationreport& report, std::string& message);
