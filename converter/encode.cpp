// converter/encode.cpp: the run encoders of the Fullcopy, Writeall and Plane chunks, called by
// packintomva once per array and frame. The mask's run scans end on the sentinels; the word
// arrays' runs are found in bitmaps of the array (below), several times faster than a scan per
// word on frames with many short runs.
#include "converter/encode.h"

#include <string.h>

#include <bit>

#include "format/mva.h"

#include "converter/simd.h"
#include "converter/vector.h"

namespace {

const uint64_t bytes01 = 0x0101010101010101ull;
const uint64_t bytes80 = 0x8080808080808080ull;

inline uint64_t load64(const void* p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}
inline bool anyzerobyte(uint64_t v) { return ((v - bytes01) & ~v & bytes80) != 0; }

// The scans below first step over whole 8-byte blocks, as long as a block lies inside the n + 2
// entries, then go on one entry at a time; that last part has no bound and stops on the
// sentinels, which lie inside the final block.

// First position from i on whose mask byte is 0: at the latest the 0x00 sentinel at n + 1.
inline int endofcopies(const uint8_t* mask, int i, int n)
{
    for (const int last = n + 2 - 8; i <= last && !anyzerobyte(load64(mask + i)); i += 8) { }
    while (mask[i] != 0)
        i++;
    return i;
}

// First position from i on whose mask byte is non-zero: at the latest the 0xFF sentinel at n.
// Where kept names the stretch a block starts in, the rest of the stretch is stepped over.
inline int endofmaskskip(const uint8_t* mask, int i, int n, const uint64_t* kept)
{
    const int last = n + 2 - 8;
    if (kept == nullptr) {
        for (; i <= last && load64(mask + i) == 0; i += 8) { }
    } else {
        while (i <= last) {
            if ((i & 63) < 8 && keptgroup(kept, i >> 6))
                i = (i | 63) + 1;
            else if (load64(mask + i) == 0)
                i += 8;
            else
                break;
        }
    }
    while (mask[i] == 0)
        i++;
    return i;
}

}  // namespace

uint16_t encodemask(const uint8_t* mask, uint8_t* out, int n, const uint64_t* kept)
{
    uint8_t* o = out;
    uint8_t* committed = out;  // behind the last copy: a skip at the end is dropped
    int i = 0;
    while (i < n) {
        int j;
        if (mask[i] != 0) {
            j = endofcopies(mask, i + 1, n);
            if (j > n)
                j = n;  // ran over the 0xFF sentinel
            o = mvaputopcode(o, opcopy, (uint32_t)(j - i));
            committed = o;
        } else {
            j = endofmaskskip(mask, i + 1, n, kept);
            o = mvaputopcode(o, opskip, (uint32_t)(j - i));
        }
        i = j;
    }
    *committed = 0;
    return (uint16_t)(committed - out + 1);
}

namespace {

// ---- The word arrays' runs, found in bitmaps ---------------------------------------------
// The runs are found without a scan per word. One pass records, for every position, whether its
// word is KEEP and whether it equals the next word. Skips are the runs of KEEP; fills are the
// runs of three or more equal values (a literal stops where three equal values begin, and a fill
// takes every equal value that follows); literals are the values in between. So every run start
// is a bit that word-wide logic can compute, and the runs are written one after the other
// without a test per position. The sentinels at n and n + 1 are in the bitmaps too: the
// 0x0202 at n is neither KEEP nor equal to its neighbours, so nothing runs on past n.
const int bitmapcapacity = encodewordsmost;
const int bitmapwords = (bitmapcapacity + 2 + 63) / 64 + 2;
uint64_t keepbits[bitmapwords];   // bit i: words[i] is KEEP
uint64_t equalbits[bitmapwords];  // bit i: words[i] equals words[i + 1]

inline void setbit(uint64_t* bits, int i, bool on)
{
    const uint64_t b = 1ull << (i & 63);
    bits[i >> 6] = on ? bits[i >> 6] | b : bits[i >> 6] & ~b;
}

void makebitmaps(const uint16_t* v, int n, const uint64_t* kept)
{
    int i = 0;
#if defined(MVA_SSE2)
    i = vectorbitmaps(v, n, keepbits, equalbits, kept);
#else
    (void)kept;
#endif
    for (; i < n + 2; i++) {
        setbit(keepbits, i, v[i] == KEEP);
        setbit(equalbits, i, i < n + 1 && v[i] == v[i + 1]);
    }
}

// Writes one run of count positions from v: its opcode, then a fill's value or a literal's data.
// With 16 words ahead inside the array, their low bytes are stored as one block whatever the
// kind (most literals are shorter); the bytes past the run are overwritten by the next one or lie
// behind the result (hence the slack that encode.h asks of out).
inline uint8_t* putrun(uint8_t* out, int kind, const uint16_t* v, int count, bool roomahead)
{
    uint8_t* data;
    if (count <= opshortmax) {
        *out = (uint8_t)((0x40 * (kind + 1)) | (count - 1));
        data = out + 1;
    } else {
        data = mvaputopcode(out, kind, (uint32_t)count);
    }
    const int length = kind == opcopy ? count : kind == opfill ? 1 : 0;
    int k = 0;
#if defined(MVA_SSE2)
    if (roomahead)
        k = vectorlowbytes(data, v, length);
#else
    (void)roomahead;
#endif
    for (; k < length; k++)
        data[k] = (uint8_t)v[k];
    return data + length;
}

}  // namespace

uint16_t encodewords(const uint16_t* words, uint8_t* out, int n, const uint64_t* kept)
{
    if (n <= 0 || n > bitmapcapacity) {
        out[0] = 0;
        return 1;
    }
    makebitmaps(words, n, kept);
    uint8_t* o = out;
    uint8_t* committed = out;  // behind the last copy or fill: a skip at the end is dropped
    int start = 0, kind = keepbits[0] & 1 ? opskip : (equalbits[0] & 3) == 3 ? opfill : opcopy;
    uint64_t keepbefore = 0, fillbefore = 0, equalbefore = 0, threebefore = 0;
    // The sentinels end the last run: 0x0202 at n starts a run after a skip or a fill, and the
    // KEEP at n + 1 starts one after a literal, which is then cut back to n.
    for (int w = 0, next = 0; next < n; w++) {
        const uint64_t keep = keepbits[w], equal = equalbits[w];
        if (keep == ~0ull && (keepbefore >> 63) != 0 && (threebefore >> 62) == 0) {
            // 64 more positions of a skip (arrays of frames with little change are mostly KEEP),
            // and the stretches that kept names behind them
            if (kept != nullptr)
                while (keptgroup(kept, w + 1))
                    w++;
            keepbefore = ~0ull, fillbefore = 0, equalbefore = equalbits[w], threebefore = 0;
            continue;
        }
        // three: three equal values begin here; fill: inside a run of three or more equal values
        const uint64_t three = equal & (equal >> 1 | equalbits[w + 1] << 63) & ~keep;
        const uint64_t fill = three | three << 1 | threebefore >> 63 | three << 2 | threebefore >> 62;
        // A run starts where KEEP or fill membership changes, and where a fill's value changes.
        uint64_t starts = (keep ^ (keep << 1 | keepbefore >> 63)) | (fill ^ (fill << 1 | fillbefore >> 63)) |
                          (fill & ~(equal << 1 | equalbefore >> 63));
        if (w == 0)
            starts &= ~1ull;
        while (starts != 0 && next < n) {
            const int bitat = std::countr_zero(starts);
            starts &= starts - 1;
            next = 64 * w + bitat;
            o = putrun(o, kind, words + start, (next < n ? next : n) - start, start + 16 <= n + 2);
            committed = kind == opskip ? committed : o;
            start = next;
            kind = (keep >> bitat & 1) ? opskip : (fill >> bitat & 1) ? opfill : opcopy;
        }
        keepbefore = keep, fillbefore = fill, equalbefore = equal, threebefore = three;
    }
    *committed = 0;
    return (uint16_t)(committed - out + 1);
}
