// converter/fli.cpp: openfli and readframe, the converter's FLI input. The file's bytes pass
// through one buffer, from which each frame's chunks are decoded in place by a bounded reader:
// every packet is checked against the end of its chunk and of the frame's data and against the
// picture or the palette before it is applied. No frame, however large, needs a block of its own.
#include "converter/fli.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

uint16_t fliframecount;

namespace {

// Even a frame that spells out every pixel in the least packed way stays far below this; a
// larger size is a damaged header, not a frame worth allocating for.
constexpr uint32_t largestframe = 16u << 20;

int fli = -1;

// Reads n bytes, going on after a partial read (a pipe); returns the bytes read, short only at
// the end of the file, or -1.
long readfull(int handle, void* to, size_t n)
{
    uint8_t* p = (uint8_t*)to;
    size_t got = 0;
    while (got < n) {
        const ssize_t r = read(handle, p + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += (size_t)r;
    }
    return (long)got;
}

// ---- The stream ---------------------------------------------------------------------------------
// The file from the first frame on, through one buffer that is topped up whenever a packet needs
// more than it holds. Where memory is scarce (DOS's real mode, a 32-bit world) it is small; the
// longest packet (a colour packet of 256 colours) fits either.
enum : size_t { streambytes = sizeof(void*) > 4 ? 65536 : 8192 };
static_assert(streambytes >= 3 * flicolours, "a colour packet fits the buffer");

uint8_t stream[streambytes];
size_t streamat, streamend;  // the bytes read and not taken: stream[streamat] to stream[streamend]
bool streamended;            // the file has ended (or a read failed): no more bytes to come
uint32_t frameleft;          // bytes of the frame's data not yet taken

void resetstream()
{
    streamat = streamend = 0;
    streamended = false;
    frameleft = 0;
}

// Makes n bytes (at most streambytes) stand together at stream + streamat; the bytes held when
// the file ends first.
size_t fill(size_t n)
{
    if (streamend - streamat >= n || streamended)
        return streamend - streamat;
    memmove(stream, stream + streamat, streamend - streamat);
    streamend -= streamat;
    streamat = 0;
    const size_t room = streambytes - streamend;
    const long got = readfull(fli, stream + streamend, room);
    if (got < (long)room)
        streamended = true;  // a short read is the end, -1 a failure
    if (got > 0)
        streamend += (size_t)got;
    return streamend;
}

// Takes n bytes of the frame's data (n at most streambytes, within frameleft); nullptr when the
// file ends before them.
const uint8_t* takebytes(size_t n)
{
    // The bytes are nearly always held already: the test without a call to fill.
    if (streamend - streamat < n && fill(n) < n)
        return nullptr;
    const uint8_t* p = stream + streamat;
    streamat += n;
    frameleft -= (uint32_t)n;
    return p;
}

// Passes over n bytes of the frame's data; false when the file ends first.
bool pass(uint32_t n)
{
    while (n > 0) {
        const size_t piece = n < (uint32_t)streambytes ? n : (size_t)streambytes;
        const size_t held = fill(piece);
        const size_t step = held < piece ? held : piece;
        streamat += step;
        frameleft -= (uint32_t)step;
        n -= (uint32_t)step;
        if (step < piece)
            return false;
    }
    return true;
}

// A result of the chunk readers, never of readframe: the file ended inside the frame's data,
// which readframe reports as frameshortdata.
constexpr uint16_t fileended = 0x0FFF;  // apart from the refusals and 0x1000 + type

// The data of one chunk seen from its reader: left bytes to go, within the frame; what its
// reader leaves of them is passed over behind it.
struct source {
    uint32_t left;

    bool has(size_t n) const { return left >= n; }
    // n bytes that has(n) allowed; nullptr when the file ends first.
    const uint8_t* take(size_t n)
    {
        left -= (uint32_t)n;
        return takebytes(n);
    }
};

// 11: packets of (skip, count, count colours); a count of 0 means 256.
uint16_t applycolour(source& s, uint8_t* palette)
{
    if (!s.has(2))
        return chunkpastframe;
    const uint8_t* p = s.take(2);
    if (p == nullptr)
        return fileended;
    const unsigned packets = getle16(p);
    unsigned position = 0;
    for (unsigned i = 0; i < packets; i++) {
        if (!s.has(2))
            return chunkpastframe;
        if ((p = s.take(2)) == nullptr)
            return fileended;
        position += p[0];
        const unsigned count = p[1] == 0 ? 256 : p[1];
        if (!s.has(3 * count))
            return chunkpastframe;
        if (position + count > flicolours)
            return colourpastpalette;
        if ((p = s.take(3 * count)) == nullptr)
            return fileended;
        memcpy(palette + 3 * position, p, 3 * count);
        position += count;
    }
    return frameapplied;
}

// 12: first line, line count, then per line packets of (skip, signed size): a positive size
// copies that many bytes, a negative one repeats one byte.
uint16_t applydelta(source& s, uint8_t* pixels)
{
    if (!s.has(4))
        return chunkpastframe;
    const uint8_t* p = s.take(4);
    if (p == nullptr)
        return fileended;
    const unsigned first = getle16(p), lines = getle16(p + 2);
    if (lines > 0 && first + lines > fliheight)
        return linepastpicture;
    for (unsigned line = first; line < first + lines; line++) {
        if (!s.has(1))
            return chunkpastframe;
        if ((p = s.take(1)) == nullptr)
            return fileended;
        const unsigned packets = *p;
        uint8_t* row = pixels + line * fliwidth;
        unsigned column = 0;
        for (unsigned i = 0; i < packets; i++) {
            if (!s.has(2))
                return chunkpastframe;
            if ((p = s.take(2)) == nullptr)
                return fileended;
            column += p[0];
            const int size = (int8_t)p[1];
            if (size > 0) {
                if (!s.has((size_t)size))
                    return chunkpastframe;
                if (column + size > fliwidth)
                    return deltapastline;
                if ((p = s.take((size_t)size)) == nullptr)
                    return fileended;
                memcpy(row + column, p, (size_t)size);
                column += size;
            } else if (size < 0) {
                if (!s.has(1))
                    return chunkpastframe;
                if (column - size > fliwidth)
                    return deltapastline;
                if ((p = s.take(1)) == nullptr)
                    return fileended;
                memset(row + column, *p, (size_t)-size);
                column -= size;
            }
        }
    }
    return frameapplied;
}

// 15: all 200 lines, each a packet count and packets of (signed size): a positive size repeats
// one byte, a negative one copies that many bytes.
// With before given, the pixels do not hold the frame before yet: what the packets leave of each
// line, and of the picture when a packet is refused, is taken from there.
uint16_t applybyterun(source& s, uint8_t* pixels, const uint8_t* before)
{
    unsigned line = 0, column = 0;
    uint16_t result = frameapplied;
    const uint8_t* p;
    for (; line < fliheight; line++) {
        uint8_t* row = pixels + line * fliwidth;
        column = 0;
        if (!s.has(1)) {
            result = chunkpastframe;
            break;
        }
        if ((p = s.take(1)) == nullptr) {
            result = fileended;
            break;
        }
        const unsigned packets = *p;
        for (unsigned i = 0; i < packets && result == frameapplied; i++) {
            if (!s.has(1)) {
                result = chunkpastframe;
                break;
            }
            if ((p = s.take(1)) == nullptr) {
                result = fileended;
                break;
            }
            const int size = (int8_t)*p;
            if (size > 0) {
                if (!s.has(1))
                    result = chunkpastframe;
                else if (column + size > fliwidth)
                    result = runpastline;
                else if ((p = s.take(1)) == nullptr)
                    result = fileended;
                else {
                    memset(row + column, *p, (size_t)size);
                    column += size;
                }
            } else if (size < 0) {
                if (!s.has((size_t)-size))
                    result = chunkpastframe;
                else if (column - size > fliwidth)
                    result = runpastline;
                else if ((p = s.take((size_t)-size)) == nullptr)
                    result = fileended;
                else {
                    memcpy(row + column, p, (size_t)-size);
                    column -= size;
                }
            }
        }
        if (result != frameapplied)
            break;
        if (before != nullptr && column < fliwidth)
            memcpy(row + column, before + line * fliwidth + column, fliwidth - column);
    }
    if (result != frameapplied && before != nullptr) {
        const size_t from = line * fliwidth + column;
        memcpy(pixels + from, before + from, flipixelbytes - from);
    }
    return result;
}

// 16: the whole picture, taken in pieces of the buffer's size.
uint16_t applycopy(source& s, uint8_t* pixels)
{
    if (!s.has(flipixelbytes))
        return chunkpastframe;
    for (size_t done = 0; done < flipixelbytes;) {
        const size_t piece = flipixelbytes - done < streambytes ? flipixelbytes - done : streambytes;
        const uint8_t* p = s.take(piece);
        if (p == nullptr)
            return fileended;
        memcpy(pixels + done, p, piece);
        done += piece;
    }
    return frameapplied;
}

// before, when given, is the frame the chunks apply on top of, not yet in pixels: it is copied
// in when the first chunk that draws needs it, or at the end, unless that chunk draws every
// pixel anew (black, a whole picture, byte runs).
uint16_t applychunks(unsigned chunks, uint8_t* pixels, uint8_t* palette, const uint8_t*& before)
{
    for (unsigned c = 0; c < chunks; c++) {
        if (frameleft < flichunkheadbytes)
            return chunkpastframe;
        const uint8_t* head = takebytes(flichunkheadbytes);
        if (head == nullptr)
            return fileended;
        const uint32_t size = getle32(head + flichunksizeat);
        const uint16_t type = getle16(head + flichunktypeat);
        // A size below the head would decode the same bytes again for every chunk counted, and
        // data read past the chunk's own size would be read again as the chunks behind it: both
        // let a small frame cost time in proportion to its chunk count times its length.
        if (size < flichunkheadbytes)
            return chunkbadsize;
        // Chunk sizes are taken whole (32 bits): a chunk may reach past the frame's end, which
        // then stops the one behind it.
        source s{size - flichunkheadbytes < frameleft ? size - flichunkheadbytes : frameleft};
        uint16_t result = frameapplied;
        switch (type) {
        case flicolour: result = applycolour(s, palette); break;
        case flidelta:
            if (before != nullptr) {
                memcpy(pixels, before, flipixelbytes);
                before = nullptr;
            }
            result = applydelta(s, pixels);
            break;
        case fliblack:
            memset(pixels, 0, flipixelbytes);
            before = nullptr;
            break;
        case flibyterun:
            result = applybyterun(s, pixels, before);
            before = nullptr;
            break;
        case flicopy:
            result = applycopy(s, pixels);
            if (result == frameapplied)
                before = nullptr;
            break;
        default:
            // 0x1000 + type must stay apart from every other result, which it would not do once
            // it wraps past 16 bits.
            return type >= 0x10000 - unknownchunk ? (uint16_t)chunktypewraps
                                                  : (uint16_t)(unknownchunk + type);
        }
        if (result != frameapplied)
            return result;
        // What the chunk's reader left of it, as far as the frame goes.
        if (!pass(s.left))
            return fileended;
    }
    return frameapplied;
}

}  // namespace

uint16_t openfli(const char* name)
{
    closefli();
    fli = open(name, O_RDONLY);
    if (fli < 0)
        return flicannotopen;
    uint8_t header[fliheaderbytes];
    const long got = readfull(fli, header, sizeof header);
    uint16_t result = fliopened;
    if (got < 0)
        result = flicannotopen;  // opened but unreadable, as a folder is
    else if (got < flimagicat + 2)
        result = flishortheader;
    else if (getle16(header + flimagicat) != flifilemagic)
        result = flinotfli;
    else if (got < fliheaderbytes)
        result = flishortheader;
    if (result != fliopened) {
        closefli();
        return result;
    }
    fliframecount = getle16(header + fliframesat);
    return fliopened;
}

namespace {

uint16_t readframebody(uint8_t* pixels, uint8_t* palette, const uint8_t*& before)
{
    const size_t held = fill(fliframeheaderbytes);
    if (held == 0)
        return framemissing;
    if (held < fliframeheaderbytes)
        return frameshortheader;
    uint8_t header[fliframeheaderbytes];
    memcpy(header, stream + streamat, sizeof header);
    streamat += sizeof header;
    if (getle16(header + fliframemagicat) != fliframemagic)
        return framebadmagic;
    const uint32_t size = getle32(header + fliframesizeat);
    if (size == fliframeheaderbytes)
        return frameapplied;  // an empty frame: the picture stays as it was
    if (size < fliframeheaderbytes)
        return framebadsize;
    if (size > largestframe)
        return frametoolarge;
    frameleft = size - fliframeheaderbytes;
    uint16_t result = applychunks(getle16(header + flichunkcountat), pixels, palette, before);
    // The rest of the frame is passed over, so that the next one is found; a file that ends
    // inside the frame's data is refused as such, whatever its chunks did.
    if (result == fileended || !pass(frameleft))
        result = frameshortdata;
    return result;
}

}  // namespace

uint16_t readframe(uint8_t* pixels, uint8_t* palette, const uint8_t* before)
{
    const uint16_t result = readframebody(pixels, palette, before);
    if (before != nullptr)
        memcpy(pixels, before, flipixelbytes);  // no chunk drew the picture anew
    return result;
}

int flihandle() { return fli; }

void closefli()
{
    if (fli >= 0)
        close(fli);
    fli = -1;
    resetstream();
}
