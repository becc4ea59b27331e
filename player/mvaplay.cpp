// player/mvaplay.cpp: the reader and decoder of MVA frame records. A frame is read through the
// 8 KB stream buffer and drawn element by element straight into the hidden page: literals and
// fills as block moves, Fullcopy quads through the latches from the page on display, palette
// chunks handed to vgaloadpalette. Called by showmva's play loop, once per frame.
#include "player/player.h"
#include "modex/hw.h"
#include "modex/modex.h"
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef O_BINARY
#define O_BINARY 0  // hosted systems have no text mode for files
#endif

#if defined(__GNUC__)
#define NOINLINE __attribute__((noinline))
#else
#define NOINLINE
#endif

mvareaderrecord mvareader = {-1, {}, 0, 0, 0, 0};
#if defined(MVA_PLAYAHEAD)
const mvaahead* playerahead = 0;
#endif

#include "player/mvadecode.inc"

int16_t openmva(const char* name)
{
    int handle = open(name, O_RDONLY | O_BINARY);
    if (handle < 0)
        return mvacannotopen;
    uint8_t raw[mvaheadersize];
    if (readbytes(handle, raw, mvaheadersize) != mvaheadersize) {
        close(handle);
        return mvanotmva;
    }
    mvaheaderunpack(raw, &mvareader.header);
    if (!mvamagicok(&mvareader.header)) {
        close(handle);
        return mvanotmva;
    }
    mvareader.palettescratch = (uint8_t*)malloc(palettescratchsize);
    if (!mvareader.palettescratch) {
        close(handle);
        return mvanoscratch;
    }
    mvareader.streambuffer = (uint8_t*)malloc(streambuffersize);
    if (!mvareader.streambuffer) {
        close(handle);
        free(mvareader.palettescratch);
        mvareader.palettescratch = 0;
        return mvanobuffer;
    }
    mvareader.handle = handle;
    mvareader.framesdone = 0;
    mvareader.damaged = 0;
#if defined(MVA_PLAYAHEAD)
    if (playerahead)
        playerahead->open();
#endif
    return mvaopened;
}

int16_t playframe()
{
    if (mvareader.handle < 0 || mvareader.framesdone >= mvareader.header.framecount)
        return framesalldone;
    if (mvareader.damaged)
        return framedamaged;
#if defined(MVA_PLAYAHEAD)
    int16_t ahead;
    if (playerahead && playerahead->frame(ahead))
        return ahead;
#endif

    uint16_t linebytes = displaystate.linebytes;
    uint16_t window = (uint16_t)((mvareader.header.x >> 2) + (int32_t)mvareader.header.y * linebytes);
    frame.dststart = (uint16_t)(displaystate.hiddenpage + window);
    frame.srcstart = (uint16_t)(displaystate.visiblepage + window);
    int16_t rowquads = (int16_t)(mvareader.header.dx / 4);
    bool windowed = rowquads > 0 && rowquads < linebytes;
    frame.rowquads = windowed ? (uint32_t)rowquads : 0x10000;
    frame.linebytes = windowed ? linebytes : 0;
    startrow(frame.at, frame.dststart);
    frame.fullcopy = 0;
    frame.inchunk = 0;

    uint8_t length[4];
    if (readbytes(mvareader.handle, length, 4) != 4) {
        mvareader.damaged = 1;  // fewer frames than the header says
        return framedamaged;
    }
    uint32_t total = getle32(length);
    uint32_t want = total;
    frame.left = 0;
    frame.more = 0;
    if (total > streambuffersize) {
        want = streambuffersize;
        frame.left = total - streambuffersize;
        frame.more = 1;
    }
    uint32_t got = readbytes(mvareader.handle, mvareader.streambuffer, want);
    if (got < want) {
        frame.more = 0;
        frame.left = 0;
    }
    frame.dataend = (uint16_t)got;
    frame.readpos = 0;

    int outcome = decodeframe();
    if (frame.fullcopy)
        hwoutw(portgc, bitmaskplain);
    if (outcome != elementok) {
        mvareader.damaged = 1;
        return framedamaged;
    }
    // Bytes behind the end byte are passed over, so that the next record is found.
    while (frame.more) {
        frame.readpos = frame.dataend;
        topup();
    }
    mvareader.framesdone++;
    return framedrawn;
}

void closemva()
{
#if defined(MVA_PLAYAHEAD)
    if (playerahead && mvareader.handle >= 0)
        playerahead->close();
#endif
    if (mvareader.handle >= 0)
        close(mvareader.handle);
    mvareader.handle = -1;
    if (mvareader.palettescratch)
        free(mvareader.palettescratch);
    if (mvareader.streambuffer)
        free(mvareader.streambuffer);
    mvareader.palettescratch = 0;
    mvareader.streambuffer = 0;
}
