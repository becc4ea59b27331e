// hosted/holding.h: less for the player to draw, at a small cost to the picture: where the new
// colours of a quad (the four pixels at one address of the four planes) are all close to those
// the screen shows, the quad keeps the ones shown, so the frame changes fewer pixels (fewer runs
// and bytes in its record, more quads copied through the latches or left alone). An FLI in, an
// FLI out, its palette and timing untouched. For mva make --target, on a PC too slow for every
// change.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct holdreport {
    long frames = 0;          // frames read
    long heldframes = 0;      // frames in which a pixel kept its colour
    uint64_t changes = 0;     // pixels that change in the FLI given
    uint64_t held = 0;        // of them, those that kept the colour shown
    double squarederror = 0;  // against the FLI given, summed over the pixels and channels (0-255)
    // The pictures held against those given: PSNR over every pixel of every frame (0: the same).
    double psnr() const;
};

// Writes outname: fliname with each frame's quads held at its tolerance, against the frame as
// shown so far (so no pixel ends farther than the tolerance from its colour). A tolerance is the
// most any of red, green and blue may differ, in steps of the palette's 0-63; tolerances[k] is
// frame k's (from 0; the first is never held; 0, or beyond the end, holds nothing). False with
// message when the FLI cannot be read or the output written.
bool holdcolours(const std::string& fliname, const std::string& outname, const std::vector<int>& tolerances,
                 holdreport& report, std::string& message);
