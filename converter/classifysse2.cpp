// converter/classifysse2.cpp: the classification sixteen quads (64 pixels) at a time with SSE2,
// the same plan as the plain C++ of classify.cpp. Byte compares give each quad's index; the
// decision table gives its decision; the pixels regrouped plane by plane are the values, and
// byte shifts and masks turn the decisions into the bitmaps, 64 at a time.
#include "converter/classify.h"

#if defined(MVA_SSE2)

#include <string.h>

#include "format/mva.h"

namespace {

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128((const __m128i*)p); }
inline __m128i perquad(uint32_t v) { return _mm_set1_epi32((int)v); }

// The table indices of four quads (16 pixels) as 32-bit lanes. Pixel j against pixels j + 1,
// j + 2 and j + 3 of the same quad, weighted by the index bits of the pairs; against the frame
// two back and the previous frame by bits j and j + 4 of one byte; each quad's bytes folded.
inline __m128i indexfour(__m128i pixels, __m128i astwoback, __m128i asprevious)
{
    __m128i inside = _mm_and_si128(_mm_cmpeq_epi8(pixels, _mm_srli_epi32(pixels, 8)), perquad(0x00040201));
    inside = _mm_or_si128(inside,
                          _mm_and_si128(_mm_cmpeq_epi8(pixels, _mm_srli_epi32(pixels, 16)), perquad(0x1008)));
    inside = _mm_or_si128(inside,
                          _mm_and_si128(_mm_cmpeq_epi8(pixels, _mm_srli_epi32(pixels, 24)), perquad(0x20)));
    __m128i outside = _mm_or_si128(_mm_and_si128(astwoback, perquad(0x08040201)),
                                   _mm_and_si128(asprevious, perquad(0x80402010)));
    inside = _mm_or_si128(inside, _mm_srli_epi32(inside, 16));
    outside = _mm_or_si128(outside, _mm_srli_epi32(outside, 16));
    __m128i folded = _mm_or_si128(_mm_and_si128(inside, perquad(0xFFFF)), _mm_slli_epi32(outside, 16));
    folded = _mm_and_si128(_mm_or_si128(folded, _mm_srli_epi16(folded, 8)), perquad(0x00FF00FF));
    return _mm_or_si128(_mm_and_si128(folded, perquad(0xFF)), _mm_srli_epi32(folded, 10));
}

// Plane j of sixteen quads: the j-th byte of each 32-bit lane, narrowed in quad order.
template <int j> inline __m128i plane(const __m128i (&px)[4])
{
    __m128i lanes[4];
    for (int k = 0; k < 4; k++)
        lanes[k] =
            j == 3 ? _mm_srli_epi32(px[k], 24) : _mm_and_si128(_mm_srli_epi32(px[k], 8 * j), perquad(0xFF));
    return _mm_packus_epi16(_mm_packs_epi32(lanes[0], lanes[1]), _mm_packs_epi32(lanes[2], lanes[3]));
}

// The decision bytes of the window's quads, turned into the plan's bitmaps 64 at a time once
// every quad has one: cheaper than putting sixteen bits at a time into six bitmaps.
// One for each thread: the packers classify frames side by side.
alignas(16) thread_local uint8_t decided[planquads + 64];

// The bit of each decision byte that shift moves to the top, sixteen at once.
template <int shift> inline uint64_t decisionbits(__m128i dec)
{
    return (uint32_t)_mm_movemask_epi8(_mm_slli_epi16(dec, shift));
}

// Each bitmap word from 64 decision bytes.
void bitsfromdecisions(frameplan& plan, int quads)
{
    for (int w = 0; 64 * w < quads; w++) {
        const uint64_t valid = quads - 64 * w >= 64 ? ~0ull : ~0ull >> (64 - (quads - 64 * w));
        __m128i d[4];
        for (int k = 0; k < 4; k++)
            d[k] = _mm_loadu_si128((const __m128i*)(decided + 64 * w + 16 * k));
        const auto word = [&d, valid](auto bits) {
            return (bits(d[0]) | bits(d[1]) << 16 | bits(d[2]) << 32 | bits(d[3]) << 48) & valid;
        };
        plan.fullcopy[w] = word(decisionbits<3>);
        plan.writes[writeallvalues][w] = word(decisionbits<2>);
        plan.writes[planevalues + 0][w] = word(decisionbits<7>);
        plan.writes[planevalues + 1][w] = word(decisionbits<6>);
        plan.writes[planevalues + 2][w] = word(decisionbits<5>);
        plan.writes[planevalues + 3][w] = word(decisionbits<4>);
    }
}

// Eight quads' decisions as the bytes of one word, from their indices (16 bits each).
inline uint64_t lookeight(const uint8_t* table, __m128i index)
{
    const uint64_t low = (uint64_t)_mm_cvtsi128_si64(index),
                   high = (uint64_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(index, index));
    uint64_t d = 0;
    for (int k = 0; k < 4; k++) {
        d |= (uint64_t)table[low >> (16 * k) & 0xFFFF] << (8 * k);
        d |= (uint64_t)table[high >> (16 * k) & 0xFFFF] << (8 * k + 32);
    }
    return d;
}

// Plane j's values of sixteen quads.
template <int j> inline __m128i planej(frameplan& plan, int q, const __m128i (&px)[4])
{
    const __m128i values = plane<j>(px);
    _mm_storeu_si128((__m128i*)(plan.values[planevalues + j] + q), values);
    return values;
}

inline __m128i pick(__m128i take, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(take, a), _mm_andnot_si128(take, b));
}

// Classifies count (1 to 16) quads from quad q; c, p and t offer 64 bytes each. False when all
// of them keep their pixels (rule 1).
template <int stage>
inline bool classifysixteen(const uint8_t* c, const uint8_t* p, const uint8_t* t, int q, int count,
                            frameplan& plan)
{
    __m128i px[4], astwoback[4], asprevious[4];
    for (int k = 0; k < 4; k++) {
        px[k] = load16(c + 16 * k);
        astwoback[k] = asprevious[k] = _mm_setzero_si128();
    }
    if (stage >= laterframe) {
        __m128i all = _mm_set1_epi8(-1);
        for (int k = 0; k < 4; k++) {
            astwoback[k] = _mm_cmpeq_epi8(px[k], load16(t + 16 * k));
            all = _mm_and_si128(all, astwoback[k]);
        }
        if (_mm_movemask_epi8(all) == 0xFFFF) {
            _mm_storeu_si128((__m128i*)(decided + q), _mm_setzero_si128());
            return false;  // rule 1 for all sixteen (a row's last quads are padded alike)
        }
    }
    if (stage >= secondframe)
        for (int k = 0; k < 4; k++)
            asprevious[k] = _mm_cmpeq_epi8(px[k], load16(p + 16 * k));
    const uint8_t* table = decisions.d[stage];
    const __m128i index0 = _mm_packs_epi32(indexfour(px[0], astwoback[0], asprevious[0]),
                                           indexfour(px[1], astwoback[1], asprevious[1]));
    const __m128i index1 = _mm_packs_epi32(indexfour(px[2], astwoback[2], asprevious[2]),
                                           indexfour(px[3], astwoback[3], asprevious[3]));
    const __m128i dec =
        _mm_set_epi64x((long long)lookeight(table, index1), (long long)lookeight(table, index0));
    // The decisions past count (a row's last quads) are none.
    alignas(16) static const uint8_t counted[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const __m128i valid = _mm_loadu_si128((const __m128i*)(counted + 16 - count));
    _mm_storeu_si128((__m128i*)(decided + q), _mm_and_si128(dec, valid));
    const __m128i planes[4] = {planej<0>(plan, q, px), planej<1>(plan, q, px), planej<2>(plan, q, px),
                               planej<3>(plan, q, px)};
    // Writeall's value: the pixel that bits 6 and 7 name.
    const __m128i from = _mm_and_si128(_mm_srli_epi16(dec, 6), _mm_set1_epi8(3));
    __m128i value = planes[0];
    for (int j = 1; j < 4; j++)
        value = pick(_mm_cmpeq_epi8(from, _mm_set1_epi8((char)j)), planes[j], value);
    _mm_storeu_si128((__m128i*)(plan.values[writeallvalues] + q), value);
    return true;
}

template <int stage> void classifyrows(const quadsource& s, frameplan& plan)
{
    uint8_t tail[3][64] = {};
    int q = 0;
    bool any = false;
    for (int r = 0; r < s.rows; r++) {
        const long offset = (long)(s.y + r) * mvascreenwidth + s.x;
        const uint8_t* c = s.current + offset;
        const uint8_t* p = stage >= secondframe ? s.previous + offset : tail[1];
        const uint8_t* t = stage >= laterframe ? s.twoback + offset : tail[2];
        const int step = stage >= secondframe ? 64 : 0, steptwo = stage >= laterframe ? 64 : 0;
        int col = 0;
        for (; col + 16 <= s.rowquads; col += 16, q += 16, c += 64, p += step, t += steptwo)
            any |= classifysixteen<stage>(c, p, t, q, 16, plan);
        if (col < s.rowquads) {
            // The row's last quads: copied out so that nothing past the frame is read.
            const int count = s.rowquads - col;
            memcpy(tail[0], c, 4 * count);
            if (stage >= secondframe)
                memcpy(tail[1], p, 4 * count);
            if (stage >= laterframe)
                memcpy(tail[2], t, 4 * count);
            any |= classifysixteen<stage>(tail[0], tail[1], tail[2], q, count, plan);
            q += count;
        }
    }
    if (any)  // else the bitmaps stay clear as classifyframe left them
        bitsfromdecisions(plan, q);
}

}  // namespace

void classifysse2(const quadsource& s, frameplan& plan)
{
    if (s.stage == laterframe)
        classifyrows<laterframe>(s, plan);
    else if (s.stage == secondframe)
        classifyrows<secondframe>(s, plan);
    else
        classifyrows<firstframe>(s, plan);
}

#endif
