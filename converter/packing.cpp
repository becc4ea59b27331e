// converter/packing.cpp: packintomva, called by the conversion driver once per frame. Every quad
// of the window is classified against the frame before (on display while the player draws) and
// the frame two back (still in the page being drawn); the working arrays become the chunks.
#include "converter/packing.h"

#include <string.h>
#include <unistd.h>

#include "converter/encode.h"
#include "converter/files.h"

#include "converter/simd.h"
#include "converter/vector.h"

mvaheader buildheader;
int nopalette;
int makemap;
FILE* mapfile;

namespace {

enum {
    screenheight = 200,
    quadcapacity = 16000,             // 80 quads x 200 rows
    workcapacity = quadcapacity + 2,  // and the two sentinels
    palettebytes = 768,
    // A whole frame record: length field, palette chunks (771 bytes at most however the colours
    // change), six chunks of a code byte and at most 3n/2 opcode bytes each, the end byte, and
    // the slack that the encoders' block moves may write past their last byte.
    recordbuffersize = 4 + 771 + 6 * (1 + 3 * quadcapacity / 2) + 1 + 64,
};

}  // namespace

// The working arrays keep their sentinels at quadcount and quadcount + 1 (see encode.h).
namespace packing {
alignas(16) uint8_t fullcopymask[workcapacity];
alignas(16) uint16_t writeallwords[workcapacity];
alignas(16) uint16_t planewordsstore[4][workcapacity];
uint16_t* const planewords[4] = {planewordsstore[0], planewordsstore[1], planewordsstore[2],
                                 planewordsstore[3]};
uint64_t keptgroups[keptgroupwords];
uint64_t decided;
// The frame record is gathered here, chunk behind chunk, and written with one write. Defined
// last, so that it comes first in the data: the real-mode compile addresses it with 16-bit
// offsets.
uint8_t recordbuffer[recordbuffersize];
}  // namespace packing

using namespace packing;

namespace {

// ---- Classification ----------------------------------------------------------------------
// A quad's treatment depends only on which of its pixels equal each other, which equal the
// frame two back and which equal the previous frame. All of that fits a 14-bit index, so the
// rules are worked out once per index into a table of decision bytes.
//
// Index bits 0 to 5: pairs of equal pixels inside the quad; bits 6 to 9: pixel j equals the
// frame two back; bits 10 to 13: pixel j equals the previous frame.
enum { eq01 = 1, eq12 = 2, eq23 = 4, eq02 = 8, eq13 = 16, eq03 = 32 };
// The decision byte and the stages: see vector.h.

// Rule 8's pairs in test order: bits 8 to 15 the pixel for Writeall, bits 0 to 3 and 4 to 7 the
// two planes written on their own.
constexpr uint16_t pairtable[6] = {0x023, 0x013, 0x012, 0x103, 0x102, 0x201};
constexpr unsigned pairequal[6] = {eq01, eq02, eq03, eq12, eq13, eq23};

constexpr uint8_t writeallfrom(int pixel) { return (uint8_t)(decwriteall | (pixel << 6)); }

constexpr int bitcount(unsigned v) { return (v & 1) + (v >> 1 & 1) + (v >> 2 & 1) + (v >> 3 & 1); }

constexpr uint8_t decide(int stage, unsigned equal, unsigned astwoback, unsigned asprevious)
{
    const bool twoback = stage >= laterframe, previous = stage >= secondframe;
    // 1: the page being drawn already shows the quad
    if (twoback && astwoback == 15)
        return 0;
    // 2: one value for the whole quad
    if ((equal & eq01) && (equal & eq02) && (equal & eq03))
        return writeallfrom(0);
    // 3: two or three pixels already right: set the others one by one
    const int k = bitcount(astwoback);
    if (twoback && k >= 2)
        return (uint8_t)(~astwoback & 15);
    // 4: the quad as on display
    if (previous && asprevious == 15)
        return decfullcopy;
    // 5: three equal pixels and an odd one
    int odd = -1;
    if (equal & eq01) {
        if (equal & eq02)
            odd = 3;
        else if (equal & eq03)
            odd = 2;
    } else if (equal & eq23) {
        if (equal & eq02)
            odd = 1;
        else if (equal & eq12)
            odd = 0;
    }
    if (odd >= 0)
        return (uint8_t)(writeallfrom(3 - odd) | (1 << odd));
    // 6: one pixel already right
    if (twoback && k != 0)
        return (uint8_t)(~astwoback & 15);
    // 7: three pixels as on display
    if (previous && bitcount(asprevious) >= 3)
        return (uint8_t)(decfullcopy | (~asprevious & 15));
    // 8: the last pair that holds
    uint16_t code = 0;
    for (int i = 0; i < 6; i++)
        if (equal & pairequal[i])
            code = pairtable[i];
    if (code != 0)
        return (uint8_t)(writeallfrom(code >> 8) | (1 << (code & 15)) | (1 << (code >> 4 & 15)));
    // 9: four different pixels
    return 15;
}

constexpr decisiontable makedecisions()
{
    decisiontable t{};
    for (int stage = 0; stage < 3; stage++)
        for (unsigned i = 0; i < (1u << 14); i++)
            t.d[stage][i] = decide(stage, i & 63, i >> 6 & 15, i >> 10 & 15);
    return t;
}

}  // namespace

constexpr decisiontable packing::decisions = makedecisions();

namespace {

// The rules as three ranked candidates (see vector.h): 1 (8), 2 (7), 3 (6), 4 (5), 5 (4),
// 6 (3), 7 (2), and rules 8 and 9 (1) last.
constexpr rankedtables makeranked()
{
    rankedtables t{};
    for (unsigned i = 0; i < 64; i++) {
        // The pairs alone decide as on frame 0: rule 2 is Writeall alone, rule 5 one plane
        // besides, rules 8 and 9 more.
        const uint8_t d = decide(firstframe, i, 0, 0);
        const int planes = bitcount(d & 15u);
        t.pairs.decision[i] = d;
        t.pairs.rank[i] = (uint8_t)(planes == 0 ? 7 : planes == 1 ? 4 : 1);
        const unsigned pixels = i & 15;
        const int k = bitcount(pixels);
        t.twoback.decision[i] = (uint8_t)(~pixels & 15);
        t.twoback.rank[i] = (uint8_t)(k == 4 ? 8 : k >= 2 ? 6 : k == 1 ? 3 : 0);
        t.previous.decision[i] = (uint8_t)(decfullcopy | (~pixels & 15));
        t.previous.rank[i] = (uint8_t)(k == 4 ? 5 : k == 3 ? 2 : 0);
    }
    return t;
}

constexpr uint8_t rankeddecision(const rankedtables& t, unsigned equal, unsigned astwoback,
                                 unsigned asprevious)
{
    const int re = t.pairs.rank[equal], rt = t.twoback.rank[astwoback], rp = t.previous.rank[asprevious];
    return rt > re && rt > rp ? t.twoback.decision[astwoback]
           : rp > re          ? t.previous.decision[asprevious]
                              : t.pairs.decision[equal];
}

// Every index a frame of each stage can give (no comparisons the stage does not make) decides
// alike both ways.
constexpr bool rankedmatchesrules(const rankedtables& t)
{
    for (int stage = 0; stage < 3; stage++)
        for (unsigned i = 0; i < (1u << 14); i++) {
            const unsigned equal = i & 63, astwoback = i >> 6 & 15, asprevious = i >> 10 & 15;
            if ((stage < laterframe && astwoback != 0) || (stage < secondframe && asprevious != 0))
                continue;
            if (rankeddecision(t, equal, astwoback, asprevious) !=
                decide(stage, equal, astwoback, asprevious))
                return false;
        }
    return true;
}

constexpr rankedtables rankedcandidates = makeranked();
static_assert(rankedmatchesrules(rankedcandidates), "the ranked candidates give the rules' decisions");

}  // namespace

#if defined(MVA_AVX512)
constexpr rankedtables packing::ranked = rankedcandidates;
#endif

namespace {

#if !defined(MVA_SSE2)
// One quad at a time: the same index, bit by bit (vector.cpp has the block compares).
template <int stage>
inline void classifyblock(const uint8_t* c, const uint8_t* p, const uint8_t* t, int q, int count)
{
    const uint8_t* table = decisions.d[stage];
    for (int k = 0; k < count; k++, c += 4, p += 4, t += 4) {
        unsigned index = (c[0] == c[1]) * eq01 | (c[1] == c[2]) * eq12 | (c[2] == c[3]) * eq23 |
                         (c[0] == c[2]) * eq02 | (c[1] == c[3]) * eq13 | (c[0] == c[3]) * eq03;
        for (int j = 0; j < 4; j++) {
            if (stage >= laterframe)
                index |= (unsigned)(c[j] == t[j]) << (6 + j);
            if (stage >= secondframe)
                index |= (unsigned)(c[j] == p[j]) << (10 + j);
        }
        if (table[index] != 0)
            setquad(table[index], c, q + k);
    }
}

template <int stage>
void classify(const uint8_t* current, const uint8_t* previous, const uint8_t* twoback, int x, int y,
              int rowquads, int rows)
{
    classifyrows<stage, classifyblock<stage>>(current, previous, twoback, x, y, rowquads, rows);
}
#endif

// The sentinels behind the working arrays (see encode.h) and, unless the classification sets
// every entry itself, the entries' reset values.
void resetarrays(int quadcount, bool entries)
{
    fullcopymask[quadcount] = 0xFF;
    fullcopymask[quadcount + 1] = 0x00;
    uint16_t* words[5] = {writeallwords, planewords[0], planewords[1], planewords[2], planewords[3]};
    for (uint16_t* w : words) {
        w[quadcount] = 0x0202;
        w[quadcount + 1] = KEEP;
    }
    if (!entries)
        return;
    // KEEP is 0x0101, so the word arrays are filled bytewise with 1.
    memset(fullcopymask, 0, quadcount);
    for (uint16_t* w : words)
        memset(w, 1, sizeof(uint16_t) * quadcount);
}

// Classifies the window's quads for frame n, in quad order. Returns the kept stretches for the
// encoders where the classification tells them (see encode.h), else null.
const uint64_t* classifyframe(int16_t n, const uint8_t* current, const uint8_t* previous,
                              const uint8_t* twoback, int rowquads, int rows)
{
    const int x = buildheader.x, y = buildheader.y;
    const int quadcount = rowquads * rows;
    // Frame numbers from 32768 on are negative here and, like frame 0, make no comparisons.
#if defined(MVA_SSE2)
    const int stage = n >= 2 ? laterframe : n == 1 ? secondframe : firstframe;
#endif
#if defined(MVA_AVX2)
    if (haveavx2()) {
        resetarrays(quadcount, false);  // every entry is set
        classifyavx2(stage, current, previous, twoback, x, y, rowquads, rows);
        return keptgroups;
    }
#endif
    resetarrays(quadcount, true);  // the quads of rule 1 keep their reset entries
#if defined(MVA_SSE2)
    classifysse2(stage, current, previous, twoback, x, y, rowquads, rows);
#else
    if (n >= 2)
        classify<laterframe>(current, previous, twoback, x, y, rowquads, rows);
    else if (n == 1)
        classify<secondframe>(current, previous, twoback, x, y, rowquads, rows);
    else
        classify<firstframe>(current, previous, twoback, x, y, rowquads, rows);
#endif
    return nullptr;
}

// ---- Output ------------------------------------------------------------------------------

// A map row waiting for its record to be written. A row stands in the map when the bytes in
// front of its chunk reached the file, as it did when each chunk was written on its own and the
// rows stopped at the first failed write.
struct maprow {
    uint32_t at;  // the chunk's place in the record
    uint16_t size;
    int16_t first, last;  // a palette chunk's colours; first < 0 for the other chunks
    const char* description;
};

// One frame record in the making, in recordbuffer: its length field first, its chunks behind.
struct record {
    int16_t n;
    off_t start;               // the record's file position
    uint8_t* end;              // behind the last chunk
    maprow rows[256 / 2 + 6];  // at most 128 palette runs (each needs an unchanged colour behind it)
    int rowcount;

    uint32_t at() const { return (uint32_t)(end - recordbuffer); }
    void row(uint32_t at, int size, int first, int last, const char* description)
    {
        if (makemap)
            rows[rowcount++] = maprow{at, (uint16_t)size, (int16_t)first, (int16_t)last, description};
    }
};

// Frame 0 (whole) carries the full palette; a later frame one chunk per run of changed colours.
void putpalettes(record& r, const uint8_t* currentpalette, const uint8_t* previouspalette, bool whole)
{
    if (whole) {
        r.row(r.at(), 3 + palettebytes, 0, 255, nullptr);
        r.end[0] = chunkpalette;
        r.end[1] = 0;
        r.end[2] = 255;
        memcpy(r.end + 3, currentpalette, palettebytes);
        r.end += 3 + palettebytes;
        return;
    }
    if (memcmp(currentpalette, previouspalette, palettebytes) == 0)
        return;
    uint8_t* out = r.end;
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
        r.row((uint32_t)(out - recordbuffer), size, first, colour - 1, nullptr);
        out[0] = chunkpalette;
        out[1] = (uint8_t)first;
        out[2] = (uint8_t)(count - 1);
        memcpy(out + 3, currentpalette + 3 * first, 3 * count);
        out += size;
    }
    r.end = out;
}

// The rows of the chunks whose bytes in front reached the file; false when the map failed.
bool putrows(const record& r, size_t written)
{
    for (int i = 0; i < r.rowcount; i++) {
        const maprow& m = r.rows[i];
        // Palette rows went out before any palette byte, once the length field was written.
        const size_t needed = m.first >= 0 ? 4 : m.at;
        if (written < needed)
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

uint16_t packintomva(int16_t n, int output, const uint8_t* current, const uint8_t* previous,
                     const uint8_t* twoback, const uint8_t* currentpalette, const uint8_t* previouspalette)
{
    // The driver validates the window; a window that got past it would put quads outside the
    // working arrays or reads outside the frame.
    if (!mvawindowfits(buildheader.x, buildheader.y, buildheader.dx, buildheader.dy))
        return packbadwindow;
    if (makemap && mapfile == nullptr)
        return packwritefailed;
    const int rowquads = buildheader.dx / 4, rows = buildheader.dy;
    const int quadcount = rowquads * rows;

    record r;
    r.n = n;
    r.start = lseek(output, 0, SEEK_CUR);
    r.end = recordbuffer + 4;
    r.rowcount = 0;
    if (r.start < 0)
        return packwritefailed;

    decided = 0;
    const uint64_t* const kept = classifyframe(n, current, previous, twoback, rowquads, rows);

    if (!nopalette)
        putpalettes(r, currentpalette, previouspalette, n < 1);

    struct chunk {
        uint8_t code;
        uint8_t decisionbit;  // the decision bit that sets entries of the chunk's array
        const char* description;
    };
    static const chunk chunks[6] = {
        {chunkfullcopy, decfullcopy, "Fullcopy plane"},
        {chunkwriteall, decwriteall, "Writeall plane"},
        {chunkplane0, 1, "Plane 0"},
        {chunkplane1, 2, "Plane 1"},
        {chunkplane2, 4, "Plane 2"},
        {chunkplane3, 8, "Plane 3"},
    };
    uint64_t any = decided | decided >> 32;
    any |= any >> 16;
    any |= any >> 8;
    for (int i = 0; i < 6; i++) {
        if ((any & chunks[i].decisionbit) == 0)
            continue;  // nothing set: the encoder would return 1
        // The opcodes go behind the code byte; the encoder's end byte is overwritten by the next
        // chunk's code or the frame's end byte.
        uint8_t* const out = r.end + 1;
        const uint16_t size = i == 0   ? encodemask(fullcopymask, out, quadcount, kept)
                              : i == 1 ? encodewords(writeallwords, out, quadcount, kept)
                                       : encodewords(planewords[i - 2], out, quadcount, kept);
        if (size <= 1)
            continue;
        r.row(r.at(), size, -1, -1, chunks[i].description);
        r.end[0] = chunks[i].code;
        r.end += size;
    }
    *r.end++ = endofframe;

    const size_t total = (size_t)(r.end - recordbuffer);
    putle32(recordbuffer, (uint32_t)(total - 4));
    const size_t written = writeout(output, recordbuffer, total);
    if (makemap && !putrows(r, written))
        return packwritefailed;
    if (written < total)
        return packwritefailed;
    if (makemap && (fputs("\n", mapfile) < 0 || ferror(mapfile)))
        return packwritefailed;
    return 0;
}
