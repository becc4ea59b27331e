// hosted/timing.cpp: the speed and the MVA frames of a source's timing.
#include "hosted/timing.h"
#include <math.h>
#include <stdio.h>
#include <algorithm>

namespace {

timingplan tryrefreshes(const std::vector<double>& starts, double end, int d, double clock)
{
    timingplan p;
    p.clock = clock;
    p.refreshes = d;
    p.speed = d + 1;
    p.first.resize(starts.size());
    long previous = -1;
    for (size_t i = 0; i < starts.size(); i++) {
        const double target = starts[i] * clock;
        // Never before the frame before it; the first frame starts the animation.
        const long slot = i == 0 ? 0 : std::max(previous, lround(target / d));
        p.first[i] = slot;
        previous = slot;
    }
    const double endtarget = end * clock;
    p.frames = starts.empty() ? 0 : std::max(previous + 1, lround(endtarget / d));
    for (size_t i = 0; i < starts.size(); i++) {
        const long next = i + 1 < starts.size() ? p.first[i + 1] : p.frames;
        if (next == p.first[i]) {
            p.dropped++;
            continue;
        }
        p.lateststart = std::max(p.lateststart, fabs((double)p.first[i] * d - starts[i] * clock));
    }
    p.totaloff = fabs((double)p.frames * d - endtarget);
    p.kept = p.lateststart <= 0.5 + 1e-9 && p.totaloff <= 1.0 + 1e-9;
    return p;
}

// Times made for the DOS world: every start and the end a whole number of 1/70 s, within a
// twentieth of one (an FLI's speed, a GIF's 1/10 s as 7 refreshes).
bool madefor70hz(const std::vector<double>& starts, double end)
{
    auto whole = [](double t) { return fabs(t * dosrefreshhz - nearbyint(t * dosrefreshhz)) <= 0.05; };
    for (double t : starts)
        if (!whole(t))
            return false;
    return whole(end);
}

}  // namespace

timingplan plantiming(const std::vector<double>& starts, double end, int leastrefreshes)
{
    leastrefreshes = std::clamp(leastrefreshes, 1, 255);
    // Such times are taken on their own clock: the 0.12 % between it and the display's would
    // otherwise add up to half a refresh after some 400 refreshes and force the smallest speed,
    // or repeat a frame every 800, on a source made for this very display.
    const double clock = madefor70hz(starts, end) ? dosrefreshhz : refreshhz;
    timingplan best;
    bool have = false;
    // The largest speed whose frames all start and end within half a refresh of their time, else
    // the largest that keeps to half a refresh for the starts and one for the end. A frame dropped
    // at a larger speed is a frame a smaller one can still show.
    for (const double endwithin : {0.5, 1.0})
        for (int d = 255; d >= leastrefreshes; d--) {
            timingplan p = tryrefreshes(starts, end, d, clock);
            if (p.frames > mostmvaframes)
                continue;
            if (p.kept && p.totaloff <= endwithin + 1e-9 && (p.dropped == 0 || d == leastrefreshes))
                return p;
            if (!have || p.lateststart < best.lateststart) {
                best = p;
                have = true;
            }
        }
    if (!have)
        best = tryrefreshes(starts, end, 255, clock);
    return best;
}

std::string describetiming(const timingplan& plan)
{
    char text[200];
    snprintf(text, sizeof text, "speed %i (%i refresh%s a frame), %ld MVA frames, %.3f s%s", plan.speed,
             plan.refreshes, plan.refreshes == 1 ? "" : "es", plan.frames,
             plan.frames * plan.refreshes / refreshhz,
             plan.clock == dosrefreshhz ? " (the source's 1/70 s taken as one refresh)" : "");
    return text;
}
