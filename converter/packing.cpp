// converter/packing.cpp: packintomva, called by the conversion driver once per frame. Every quad
// of the window is classified against the frame before (on display while the player draws) and
// the frame two back (still in the page being drawn); the plan's bitmaps and values become the
// chunks, which go to the file through one buffer. Hosted, packrecord packs the same record into
// a packer's own buffer with its own plan (packers.h).
#include "converter/packing.h"

#include <string.h>
#include <unistd.h>

#include "converter/classify.h"
#include "converter/encode.h"
#include "converter/files.h"
#include "converter/frameplan.h"
#include "converter/packers.h"

mvaheader buildheader;
int nopalette;
int makemap;
FILE* mapfile;

namespace {

enum {
    palettebytes = 768,
    palettemost = 771,  // a frame's palette chunks, however the colours change
    // A chunk: its code byte, at most 3n/2 opcode bytes, the encoder's end byte and the slack its
    // block moves may write past it.
    chunkmost = 1 + 3 * planquads / 2 + encodeslack,
    wholerecord = 4 + palettemost + 6 * (1 + 3 * planquads / 2) + 1 + encodeslack,
};
// Where memory is plenty the buffer holds a whole record, which goes out with one write; in a
// 32-bit world (DOS's real mode, where the converter must fit 520 KB) a longer record goes out in
// parts and its length field last, and so it does in the plain C++ build that stands for DOS.
#if UINTPTR_MAX > 0xFFFFFFFFu && !defined(MVA_PORTABLE)
enum { outbuffersize = wholerecord };
#else
enum { outbuffersize = 32768 };
#endif
static_assert(outbuffersize >= 4 + palettemost + chunkmost, "the buffer takes the longest chunk");
const bool wholerecords = (int)outbuffersize == (int)wholerecord;
static_assert((int)planslack >= (int)encodevalueslack,
              "the plan's values offer what the encoder reads past them");

// The working arrays and the buffer, for the whole run.
frameplan plan;
uint8_t outbuffer[outbuffersize];

// A map row waiting for its record to be written. A row stands in the map when the bytes in
// front of its chunk reached the file, as it did when each chunk was written on its own and the
// rows stopped at the first failed write.
struct maprow {
    uint32_t at;  // the chunk's place in the record
    uint16_t size;
    int16_t first, last;  // a palette chunk's colours; first < 0 for the other chunks
    const char* description;
};

// One frame record on its way to the file: its bytes since the last write in buffer (outbuffer,
// or a packer's own that takes the whole record).
struct record {
    int output;
    int16_t n;
    off_t start;               // the record's file position
    uint8_t* buffer;           // where its bytes gather ...
    size_t capacity;           // ... and how many it takes
    uint8_t* end;              // behind the bytes in the buffer
    uint32_t flushed;          // the record's bytes that were handed to the file
    size_t written;            // of those, the bytes that reached it
    maprow rows[256 / 2 + 6];  // at most 128 palette runs (each needs an unchanged colour behind it)
    int rowcount;

    uint32_t at() const { return flushed + (uint32_t)(end - buffer); }
    void row(uint32_t at, int size, int first, int last, const char* description)
    {
        if (makemap)
            rows[rowcount++] = maprow{at, (uint16_t)size, (int16_t)first, (int16_t)last, description};
    }
    // The buffer's bytes to the file; after a failed write the rest of the record is only counted.
    void flush()
    {
        const size_t size = (size_t)(end - buffer);
        if (written == flushed)
            written += writeout(output, buffer, size);
        flushed += (uint32_t)size;
        end = buffer;
    }
    // Room for size bytes behind end.
    uint8_t* room(size_t size)
    {
        if ((size_t)(buffer + capacity - end) < size)
            flush();
        return end;
    }
};

// Frame 0 (whole) carries the full palette; a later frame one chunk per run of changed colours.
void putpalettes(record& r, const uint8_t* currentpalette, const uint8_t* previouspalette, bool whole)
{
    uint8_t* out = r.room(palettemost);
    if (whole) {
        r.row(r.at(), 3 + palettebytes, 0, 255, nullptr);
        out[0] = chunkpalette;
        out[1] = 0;
        out[2] = 255;
        memcpy(out + 3, currentpalette, palettebytes);
        r.end += 3 + palettebytes;
        return;
    }
    if (memcmp(currentpalette, previouspalette, palettebytes) == 0)
        return;
    int colour = 0;
    while (colour < 256) {
        if (memcmp(currentpalette + 3 * colour, previouspalette + 3 * colour, 3) == 0) {
            colour++;
            continue;
        }
        const int first = colour;
        while (colour < 256 && memcmp(currentpalette + 3 * colour, previouspalette + 3 * colour, 3) != 0)
            colour++;
        const int count = colour - first;
        const int size = 3 + 3 * count;
        r.row(r.flushed + (uint32_t)(out - r.buffer), size, first, colour - 1, nullptr);
        out[0] = chunkpalette;
        out[1] = (uint8_t)first;
        out[2] = (uint8_t)(count - 1);
        memcpy(out + 3, currentpalette + 3 * first, 3 * count);
        out += size;
    }
    r.end = out;
}

// Whether a bitmap has a bit among its first quadcount: a chunk without one has nothing to say
// (frames with little change leave most chunks so).
bool anybit(const uint64_t* bits, int quadcount)
{
    uint64_t any = 0;
    for (int w = 0; w < (quadcount + 63) / 64; w++)
        any |= bits[w];
    return any != 0;
}

// The Fullcopy, Writeall and Plane chunks, each behind its code byte where it has opcodes.
void putchunks(record& r, const frameplan& plan, int quadcount)
{
    struct chunk {
        uint8_t code;
        const char* description;
    };
    static const chunk chunks[6] = {
        {chunkfullcopy, "Fullcopy plane"}, {chunkwriteall, "Writeall plane"}, {chunkplane0, "Plane 0"},
        {chunkplane1, "Plane 1"},          {chunkplane2, "Plane 2"},          {chunkplane3, "Plane 3"},
    };
    for (int i = 0; i < 6; i++) {
        const uint64_t* const bits = i == 0 ? plan.fullcopy : plan.writes[i - 1];
        if (!anybit(bits, quadcount))
            continue;
        // The opcodes go behind the code byte; the encoder's end byte is overwritten by the next
        // chunk's code or the frame's end byte.
        uint8_t* const out = r.room(chunkmost);
        const uint16_t size = i == 0 ? encodemask(bits, out + 1, quadcount)
                                     : encodewords(bits, plan.values[i - 1], out + 1, quadcount);
        if (size <= 1)
            continue;
        r.row(r.at(), size, -1, -1, chunks[i].description);
        out[0] = chunks[i].code;
        r.end += size;
    }
}

// The record's last write: with its length field in front when that is still in the buffer,
// else written over the reserved field afterwards. True when every byte reached the file.
bool finishrecord(record& r)
{
    *r.room(1) = endofframe;
    r.end++;
    uint8_t length[4];
    putle32(length, r.at() - 4);
    if (r.flushed == 0) {
        memcpy(r.buffer, length, 4);
        r.flush();
        return r.written == r.flushed;
    }
    r.flush();
    // As much of the field as reached the file, then back behind the record's last byte.
    const size_t field = r.written < 4 ? r.written : 4;
    const bool patched = field == 0 || (lseek(r.output, r.start, SEEK_SET) == r.start &&
                                        writeout(r.output, length, field) == field);
    const off_t behind = r.start + (off_t)r.written;
    return lseek(r.output, behind, SEEK_SET) == behind && patched && r.written == r.flushed;
}

// The rows of the chunks whose bytes in front reached the file; false when the map failed.
bool putrows(const record& r)
{
    for (int i = 0; i < r.rowcount; i++) {
        const maprow& m = r.rows[i];
        // Palette rows went out before any palette byte, once the length field was written.
        const size_t needed = m.first >= 0 ? 4 : m.at;
        if (r.written < needed)
            break;
        const long offset = (long)(r.start + m.at);
        const int printed =
            m.first >= 0
                ? fprintf(mapfile, "%8li %5i %4i Palette (%i-%i)\n", offset, m.size, r.n, m.first, m.last)
                : fprintf(mapfile, "%8li %5i %4i %s\n", offset, m.size, r.n, m.description);
        if (printed < 0)
            return false;
    }
    return true;
}

}  // namespace

bool packsrecordswhole() { return wholerecords; }

namespace {

// The record's chunks behind its reserved length field: the quads classified, the palette and the
// chunks put.
void putframe(record& r, frameplan& plan, const uint8_t* current, const uint8_t* previous,
              const uint8_t* twoback, const uint8_t* currentpalette, const uint8_t* previouspalette)
{
    const int rowquads = buildheader.dx / 4, rows = buildheader.dy;
    memset(r.buffer, 0, 4);  // the length field, reserved
    r.end = r.buffer + 4;
    r.flushed = 0;
    r.written = 0;
    r.rowcount = 0;
    // Frame numbers from 32768 on are negative here and, like frame 0, make no comparisons.
    const int stage = r.n >= 2 ? laterframe : r.n == 1 ? secondframe : firstframe;
    const quadsource source{stage, current, previous, twoback, buildheader.x, buildheader.y, rowquads, rows};
    classifyframe(source, plan);
    if (!nopalette)
        putpalettes(r, currentpalette, previouspalette, r.n < 1);
    putchunks(r, plan, rowquads * rows);
}

}  // namespace

uint16_t packintomva(int16_t n, int output, const uint8_t* current, const uint8_t* previous,
                     const uint8_t* twoback, const uint8_t* currentpalette, const uint8_t* previouspalette)
{
    // The driver validates the window; a window that got past it would put quads outside the
    // working arrays or reads outside the frame.
    if (!mvawindowfits(buildheader.x, buildheader.y, buildheader.dx, buildheader.dy))
        return packbadwindow;
    if (makemap && mapfile == nullptr)
        return packwritefailed;

    record r;
    r.output = output;
    r.n = n;
    r.start = outputat(output);
    r.buffer = outbuffer;
    r.capacity = outbuffersize;
    if (r.start < 0)
        return packwritefailed;
    putframe(r, plan, current, previous, twoback, currentpalette, previouspalette);
    const bool whole = finishrecord(r);
    if (makemap && !putrows(r))
        return packwritefailed;
    if (!whole)
        return packwritefailed;
    if (makemap && (fputs("\n", mapfile) < 0 || ferror(mapfile)))
        return packwritefailed;
    return 0;
}

#if defined(MVA_PACKERS)
const size_t packrecordbytes = wholerecord;

size_t packrecord(int16_t n, frameplan& ownplan, uint8_t* out, const uint8_t* current,
                  const uint8_t* previous, const uint8_t* twoback, const uint8_t* currentpalette,
                  const uint8_t* previouspalette)
{
    record r;
    r.output = -1;  // never written: the buffer takes the whole record
    r.n = n;
    r.start = 0;
    r.buffer = out;
    r.capacity = wholerecord;
    putframe(r, ownplan, current, previous, twoback, currentpalette, previouspalette);
    *r.end++ = endofframe;
    putle32(out, r.at() - 4);
    return r.at();
}
#endif
