// hosted/timing.h: a source's frame times mapped onto the refreshes of the 320 x 200 mode.
// showmva keeps a frame on display for max(1, speed - 1) refreshes, so an animation is one speed
// and a list of MVA frames: a source frame shown longer is repeated (an empty frame costs five
// bytes), a source frame that would start in the same slot as the next one is dropped.
#pragma once
#include <string>
#include <vector>

// The refresh rate of the mode showmva plays in: the 25.175 MHz dot clock over 800 x 449 dots.
constexpr double refreshhz = 25175000.0 / (800.0 * 449.0);
// The clock of FLI files (speed in 1/70 s) and of programs made for the mode: 0.12 % slower.
constexpr double dosrefreshhz = 70.0;
// framesdone and framecount are compared as signed 16-bit numbers by the player.
constexpr long mostmvaframes = 32767;

struct timingplan {
    int speed = 2;            // showmva's speed, at least 2
    int refreshes = 1;        // per MVA frame: max(1, speed - 1)
    std::vector<long> first;  // per source frame: the MVA frame it starts at; equal to the
                              // next frame's when it is dropped
    long frames = 0;          // MVA frames in all
    double lateststart = 0;   // the largest distance of a start from its source time, in refreshes
    double totaloff = 0;      // the duration's distance from the source's, in refreshes
    long dropped = 0;
    bool kept = false;         // every start within half a refresh, the duration within one
    double clock = refreshhz;  // the refreshes a second the source's times were counted in:
                               // the display's, or dosrefreshhz for times made for 70 Hz
};

// starts: each source frame's time in seconds, from 0, not decreasing; end: the source's
// duration. The largest speed that keeps the timing (fewest frames), else the plan that fits in
// mostmvaframes and keeps it best. Times that are all whole numbers of 1/70 s are counted on the
// 70 Hz clock, one refresh each 1/70 s (the 0.12 % between it and the display is no fault of
// the source); all others on the display's own.
// leastrefreshes: no plan of fewer refreshes a frame (a target PC that needs the time), even
// when that breaks the half refresh; the best such plan then.
timingplan plantiming(const std::vector<double>& starts, double end, int leastrefreshes = 1);

// "speed 2 (1 refresh a frame), 35 MVA frames, 0.499 s" for the messages.
std::string describetiming(const timingplan& plan);
