// converter/vector.h: what the converter's vector paths (vector.cpp: SSE2, and AVX2 where the
// processor has it) share with the plain C++ of the run encoders and the frame packing, which
// call them. Without SSE2 (MVA_PORTABLE, or a real-mode build) none of them is compiled.
#pragma once
#include <stdint.h>
#include <string.h>

#include "converter/encode.h"
#include "converter/simd.h"

namespace packing {

enum { screenwidth = 320 };

// Decision byte: bits 0 to 3: planes that get their own pixel; bit 4: Fullcopy; bit 5: Writeall,
// with bits 6 and 7 naming the pixel whose value is written.
enum { decfullcopy = 0x10, decwriteall = 0x20 };
enum { firstframe = 0, secondframe = 1, laterframe = 2 };  // which comparisons a frame makes

// A quad's table index (14 bits) gives its decision, one table for each of the three stages.
struct decisiontable {
    uint8_t d[3][1 << 14];
    uint8_t gatherslack[4];  // a four-byte gather of the last entry reads past it
};
extern const decisiontable decisions;

// The same decisions without a table look-up per quad: each part of the index (its pairs, its
// pixels as the frame two back, as the previous frame) names a candidate decision and a rank, and
// the candidate of the highest rank is the quad's decision (the ranks never tie). The tables are
// indexed by the part's low six bits; the two four-bit parts' tables repeat every 16 entries.
struct alignas(64) rankedtable {
    uint8_t decision[64], rank[64];
};
struct rankedtables {
    rankedtable pairs, twoback, previous;
};
extern const rankedtables ranked;  // only where the AVX-512 classification is compiled

// The working arrays (their sentinels at quadcount and quadcount + 1, see encode.h).
extern uint8_t fullcopymask[];
extern uint16_t writeallwords[];
extern uint16_t* const planewords[4];
// The stretches of 64 quads from quad 0 on whose entries all hold their reset values this frame,
// for the encoders (see encode.h); the AVX2 and AVX-512 classifications tell them.
enum { keptgroupwords = 16000 / 64 / 64 + 1 };  // a bit for each of a whole window's 250 stretches
extern uint64_t keptgroups[keptgroupwords];
// Every decision of the frame ORed together: an array that no decision names holds nothing to
// do, and its encoder would only say so (size 1).
extern uint64_t decided;

inline void setquad(uint8_t decision, const uint8_t* c, int q)
{
    decided |= decision;
    fullcopymask[q] = (uint8_t)(decision >> 4 & 1);
    writeallwords[q] = (decision & decwriteall) ? c[decision >> 6] : (uint16_t)KEEP;
    for (int j = 0; j < 4; j++)
        planewords[j][q] = (decision >> j & 1) ? c[j] : (uint16_t)KEEP;
}

// The window's quads row by row, four at a time through block (count 1 to 4 quads from quad q;
// c, p and t offer 16 bytes each).
template <int stage, void (*block)(const uint8_t*, const uint8_t*, const uint8_t*, int, int)>
void classifyrows(const uint8_t* current, const uint8_t* previous, const uint8_t* twoback, int x, int y,
                  int rowquads, int rows)
{
    uint8_t tail[3][16] = {};
    int q = 0;
    for (int r = 0; r < rows; r++) {
        const long offset = (long)(y + r) * screenwidth + x;
        const uint8_t* c = current + offset;
        const uint8_t* p = stage >= secondframe ? previous + offset : tail[1];
        const uint8_t* t = stage >= laterframe ? twoback + offset : tail[2];
        const int step = stage >= secondframe ? 16 : 0, steptwo = stage >= laterframe ? 16 : 0;
        int col = 0;
        for (; col + 4 <= rowquads; col += 4, q += 4, c += 16, p += step, t += steptwo)
            block(c, p, t, q, 4);
        if (col < rowquads) {
            // The row's last quads: copied out so that nothing past the frame is read.
            const int count = rowquads - col;
            memcpy(tail[0], c, 4 * count);
            if (stage >= secondframe)
                memcpy(tail[1], p, 4 * count);
            if (stage >= laterframe)
                memcpy(tail[2], t, 4 * count);
            block(tail[0], tail[1], tail[2], q, count);
            q += count;
        }
    }
}

#if defined(MVA_SSE2)
// Classifies the window's quads for a frame of the given stage into the working arrays, whose
// entries hold their reset values.
void classifysse2(int stage, const uint8_t* current, const uint8_t* previous, const uint8_t* twoback, int x,
                  int y, int rowquads, int rows);
#endif
#if defined(MVA_AVX2)
// The same for every entry (their reset values are not needed); only where haveavx2().
void classifyavx2(int stage, const uint8_t* current, const uint8_t* previous, const uint8_t* twoback, int x,
                  int y, int rowquads, int rows);
#endif

}  // namespace packing

#if defined(MVA_SSE2)
// The run encoder's bitmaps of the n + 2 words from v (bit i of keepbits: v[i] is KEEP; of
// equalbits: v[i] equals v[i + 1]), from position 0 on in blocks; returns where the blocks
// stopped, for the plain loop to finish. The stretches that kept names (see encode.h) are not
// read.
int vectorbitmaps(const uint16_t* v, int n, uint64_t* keepbits, uint64_t* equalbits, const uint64_t* kept);
// The low bytes of the words from v, stored in blocks: the first 16 whatever length is, then
// more while a whole block fits inside length; returns how many were stored. v and out must offer
// 16 words and bytes.
int vectorlowbytes(uint8_t* out, const uint16_t* v, int length);
#endif
