// pc/videoquick.h: the quick path of the model's video block writes and fills: a short run, straight
// into the selected planes, while nothing waits to be delivered and no frame event or timer reload
// falls inside the access. pc/memory.cpp makes modex/hw.h's calls of it; pc/hwinline.h puts it in
// line where the frame decoder calls them, hosted.
#pragma once
#include <string.h>
#include "pc/machine.h"

// Short runs, nearly every run of a busy frame, are copied with a few fixed-size moves that the
// compiler keeps in line: two overlapping ones cover any length between their size and twice it,
// and four single bytes any length from 1 to 4, so the usual lengths take one branch.
static inline void copyrun(uint8_t* to, const uint8_t* from, uint32_t n)
{
    if (n <= 4) {
        if (n == 0)
            return;
        to[0] = from[0];
        to[(n - 1) >> 1] = from[(n - 1) >> 1];
        to[n >> 1] = from[n >> 1];
        to[n - 1] = from[n - 1];
    } else if (n <= 8) {
        memcpy(to, from, 4);
        memcpy(to + n - 4, from + n - 4, 4);
    } else if (n <= 16) {
        memcpy(to, from, 8);
        memcpy(to + n - 8, from + n - 8, 8);
    } else if (n <= 64) {
        for (uint32_t i = 0; i + 16 < n; i += 16)
            memcpy(to + i, from + i, 16);
        memcpy(to + n - 16, from + n - 16, 16);
    } else {
        memcpy(to, from, n);
    }
}

static inline void fillrun(uint8_t* to, uint8_t value, uint32_t n)
{
    if (n > 64) {
        memset(to, value, n);
        return;
    }
    uint8_t pattern[16];
    memset(pattern, value, sizeof pattern);
    copyrun(to, pattern, n < 16 ? n : 16);
    for (uint32_t i = 16; i < n; i += 16)
        copyrun(to + i, pattern, n - i < 16 ? n - i : 16);
}

// With AVX-512 (BW and VL), a run of up to 16 bytes is one masked load and one masked store: no
// byte beyond it is touched on either side. In pc/memory.cpp, built for those instructions.
void maskedcopy(uint8_t* to, const uint8_t* from, uint32_t n);

// A short run the quickest way the host's processor has.
static inline void copyshort(uint8_t* to, const uint8_t* from, uint32_t n)
{
    if (pc.maskedcopies && n <= 16)
        maskedcopy(to, from, n);
    else
        copyrun(to, from, n);
}

// The decoder's usual call: a short run, straight into the selected planes, short of 64 KB.
static inline bool shortrun(uint16_t offset, uint32_t count)
{
    return pc.writeplanecount && count <= 64 && offset + count <= 65536u;
}

// The long ways, in pc/memory.cpp; videowriteblockrest takes every write but a plane chunk's
// quick run.
void copyplanes(uint16_t offset, const uint8_t* data, uint32_t count);
void videowriteblockslow(uint16_t offset, const uint8_t* data, uint32_t count);
void videowriteblockrest(uint16_t offset, const uint8_t* data, uint32_t count);
void videofillslow(uint16_t offset, uint8_t value, uint32_t count);

// A plane chunk's run, the commonest write by far, the quickest way: nothing to deliver before
// it and no event inside it, so nothing to deliver after it either; the clock moves on by its
// cost alone.
[[gnu::always_inline]] static inline bool planequickwrite(uint16_t offset, const uint8_t* data,
                                                          uint32_t count)
{
    uint8_t* plane = pc.quickplane;
    const int64_t t = pc.now + (int64_t)count * pc.config.costs.videowrite;
    // No run of 0 bytes: taking no time, it counts towards a stall the long way.
    if (!plane || count - 1 >= 64u || offset + count > 65536u || t >= pc.horizon)
        return false;
    // Stored only when they change: a busy decoder's stores are what its elements wait on.
    if (pc.pollarmed)
        pc.pollarmed = false;
    copyshort(plane + offset, data, count);
    pc.now = t;
    if (pc.stall)
        pc.stall = 0;
    return true;
}

// Any other short run while nothing waits to be delivered: true when it went the quick way; false:
// nothing done, take the long way.
static inline bool videoquickwrite(uint16_t offset, const uint8_t* data, uint32_t count)
{
    if (!quietaccess() || !shortrun(offset, count))
        return false;
    if (pc.writeplanecount == 1)  // a plane chunk: the most common by far
        copyshort(pc.writeplanes[0] + offset, data, count);
    else
        copyplanes(offset, data, count);
    endaccess(count * pc.config.costs.videowrite);
    return true;
}

static inline bool videoquickfill(uint16_t offset, uint8_t value, uint32_t count)
{
    if (!quietaccess() || !shortrun(offset, count))
        return false;
    for (int i = 0; i < pc.writeplanecount; i++)
        fillrun(pc.writeplanes[i] + offset, value, count);
    endaccess(count * pc.config.costs.videowrite);
    return true;
}
