// dos/hwinline.h: modex/hw.h's video block forms as inline definitions, for the frame decoder on
// DOS. dos/CMakeLists.txt puts this in front of player/mvaplay.cpp when it compiles it for DOS
// (-include), so that the decoder's source stays the same in every world while its block writes,
// fills and latched copies go inline instead of through calls. GNU inline: no copy of the
// functions is made here; a call that is not inlined goes to dos/hw.cpp's.
#pragma once
#include "modex/hw.h"
#include "dos/videoblocks.h"

inline __attribute__((gnu_inline, always_inline)) void hwvideowriteblock(uint16_t offset, const uint8_t* data,
                                                                         uint32_t count)
{
    dosvideowriteblock(offset, data, count);
}

inline __attribute__((gnu_inline, always_inline)) void hwvideofill(uint16_t offset, uint8_t value,
                                                                   uint32_t count)
{
    dosvideofill(offset, value, count);
}

inline __attribute__((gnu_inline, always_inline)) void hwvideolatchcopy(uint16_t destination, uint16_t source,
                                                                        uint32_t count)
{
    dosvideolatchcopy(destination, source, count);
}
