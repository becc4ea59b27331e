// hosted/timing.cpp: the speed and the MVA frames of a source's timing.
#include "hosted/timing.h"
#include <math.h>
#include <stdio.h>
#include <algorithm>

namespace {

timingplan tryrefreshes(const std::vector<double>& starts, double end, int d)
{
    timingplan p;
    p.refreshes = d;
    p.speed = d + 1;
    p.first.resize(starts.size());
    long previous = -1;
    for (size_t i = 0; i < starts.size(); i++) {
        const double target = starts[i] * refreshhz;
        // Never before the frame before it; the first frame starts the animation.
        const long slot = i == 0 ? 0 : std::max(previous, lround(target / d));
        p.first[i] = slot;
        previous = slot;
    }
    const double endtarget = end * refreshhz;
    p.frames = starts.empty() ? 0 : std::max(previous + 1, lround(endtarget / d));
    for (size_t i = 0; i < starts.size(); i++) {
        const long next = i + 1 < starts.size() ? p.first[i + 1] : p.frames;
        if (next == p.first[i]) {
            p.dropped++;
            continue;
        }
        p.lateststart = std::max(p.lateststart, fabs((double)p.first[i] * d - starts[i] * refreshhz));
    }
    p.totaloff = fabs((double)p.frames * d - endtarget);
    p.kept = p.lateststart <= 0.5 + 1e-9 && p.totaloff <= 1.0 + 1e-9;
    return p;
}

}  // namespace

timingplan plantiming(const std::vector<double>& starts, double end)
{
    timingplan best;
    bool have = false;
    // The largest speed whose frames all start and end within half a refresh of their time, else
    // the largest that keeps to half a refresh for the starts and one for the end. A frame dropped
    // at a larger speed is a frame a smaller one can still show.
    for (const double endwithin : {0.5, 1.0})
        for (int d = 255; d >= 1; d--) {
            timingplan p = tryrefreshes(starts, end, d);
            if (p.frames > mostmvaframes)
                continue;
            if (p.kept && p.totaloff <= endwithin + 1e-9 && (p.dropped == 0 || d == 1))
                return p;
            if (!have || p.lateststart < best.lateststart) {
                best = p;
                have = true;
            }
        }
    if (!have)
        best = tryrefreshes(starts, end, 255);
    return best;
}

std::string describetiming(const timingplan& plan)
{
    char text[160];
    snprintf(text, sizeof text, "speed %i (%i refresh%s a frame), %ld MVA frames, %.3f s", plan.speed,
             plan.refreshes, plan.refreshes == 1 ? "" : "es", plan.frames,
             plan.frames * plan.refreshes / refreshhz);
    return text;
}
