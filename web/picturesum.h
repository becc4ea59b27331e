// web/picturesum.h: the CRC-32 of a displayed picture's rgb24 bytes (as zlib computes it, so
// that the page's fast mode can be checked against any other implementation over mva render's
// output), worked out from the indexed picture and the DAC without making those bytes. Called by
// the page (web/page.cpp) at every refresh in fast mode.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <vector>

// Sums one picture after another. The CRC is linear in its bytes, so each pixel's three bytes
// add a term that depends only on its colour index and its place in a run of eight: those terms
// are worked out once for each palette, and a picture costs one look-up a pixel. A picture that
// equals the one before (a frame held for several refreshes) is not summed again.
struct picturesum {
    uint32_t of(int width, int height, const uint8_t* pixels, const uint8_t* dac);

private:
    uint8_t dac[768] = {};
    bool havedac = false;
    uint32_t term[8][256] = {};  // pixel j of a run of eight with colour k: term[j][k]
    uint8_t colour[256][3] = {};
    std::vector<uint8_t> last;  // the picture last summed
    int lastwidth = 0, lastheight = 0;
    uint32_t lastsum = 0;

    void takepalette(const uint8_t* dac);
};
