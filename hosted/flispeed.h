// hosted/flispeed.h: the MVA speed at which an FLI plays at its own pace, for the page's conversion
// (web/page.cpp) and its test. An FLI's header gives the delay between frames in 1/70 s; the
// mode's refresh runs at 70.086 Hz, 0.12 % faster, near enough to take one for the other, as
// mva make does for FLIs. showmva keeps a frame on display for max(1, speed - 1) refreshes.
#pragma once
#include <stddef.h>
#include <stdint.h>

// header: the file's first bytes (size of them). 0 when they are no FLI's header (FLC included:
// buildmva refuses those). A delay of 0, as fast as it goes, is one refresh a frame: speed 2.
inline int flispeed(const uint8_t* header, size_t size)
{
    if (size < 18 || header[4] != 0x11 || header[5] != 0xAF)
        return 0;
    const unsigned delay = header[16] | header[17] << 8;  // in 1/70 s
    if (delay == 0)
        return 2;
    return delay >= 32766 ? 32767 : (int)delay + 1;
}
