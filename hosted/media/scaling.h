// hosted/media/scaling.h: libswscale's conversions with the rows of each picture shared among
// the cores (its slice threads), for the decoding of mva make (decode.cpp). The pictures are the
// same as one core makes.
#pragma once
#include <stdint.h>
extern "C" {
#include <libswscale/swscale.h>
}

// A converter made again only when what it converts changes, like sws_getCachedContext's.
class threadedscaler {
public:
    threadedscaler() = default;
    threadedscaler(const threadedscaler&) = delete;
    threadedscaler& operator=(const threadedscaler&) = delete;
    ~threadedscaler() { sws_freeContext(context); }
    // False when libswscale cannot convert between the two. A YUV picture is made RGB with the
    // matrix (SWS_CS_ITU601, SWS_CS_ITU709, ...) and range (full or limited) given.
    bool prepare(int inwidth, int inheight, AVPixelFormat in, int outwidth, int outheight, AVPixelFormat out,
                 int flags, int matrix = SWS_CS_ITU601, bool fullrange = false);
    // The whole picture of inheight rows converted, as sws_scale would.
    void scale(const uint8_t* const in[], const int instride[], uint8_t* const out[], const int outstride[]);

private:
    SwsContext* context = nullptr;
    int key[9] = {};
};
