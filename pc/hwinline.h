// pc/hwinline.h: modex/hw.h's video block writes and fills with the model's quick path in line,
// for the frame decoder hosted. player/CMakeLists.txt puts this in front of player/mvaplay.cpp
// (-include), as dos/hwinline.h is on DOS, so that the decoder calls the same hw.h routines in every
// world while nearly every element of a frame costs no call. GNU inline: no copy of the functions is
// made here; a call that is not inlined goes to pc/memory.cpp's.
#pragma once
#include "modex/hw.h"
#include "pc/videoquick.h"

extern inline __attribute__((gnu_inline, always_inline)) void hwvideowriteblock(uint16_t offset,
                                                                                const uint8_t* data,
                                                                                uint32_t count)
{
    if (!planequickwrite(offset, data, count))
        videowriteblockrest(offset, data, count);
}

extern inline __attribute__((gnu_inline, always_inline)) void hwvideofill(uint16_t offset, uint8_t value,
                                                                          uint32_t count)
{
    if (!videoquickfill(offset, value, count))
        videofillslow(offset, value, count);
}
