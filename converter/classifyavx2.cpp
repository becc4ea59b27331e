// converter/classifyavx2.cpp: the classification with AVX2, the same plan as the plain C++ of
// classify.cpp, for processors without AVX-512: sixteen quads in two registers, each quad in its
// own 32-bit lane. Byte compares give each quad's index, a gather from the decision table its
// decision; narrowing stores the values and the decisions, and byte shifts and masks make the
// bitmaps of the decisions, 64 at a time.
#include "converter/classify.h"

#if defined(MVA_AVX2)

#include <string.h>

#include "format/mva.h"

namespace {

AVX2 inline __m256i load32(const uint8_t* p) { return _mm256_loadu_si256((const __m256i*)p); }
AVX2 inline __m256i perlane(uint32_t v) { return _mm256_set1_epi32((int)v); }

// The table indices of eight quads: pixel j against pixels j + 1, j + 2 and j + 3 of the same
// quad, weighted by the index bits of the pairs, and against the two frames by (bit j) and
// (bit j + 4) of one byte; the bits do not overlap, so adding a quad's bytes up gives the index.
template <int stage> AVX2 inline __m256i indexeight(__m256i pixels, __m256i astwoback, __m256i asprevious)
{
    __m256i inside =
        _mm256_and_si256(_mm256_cmpeq_epi8(pixels, _mm256_srli_epi32(pixels, 8)), perlane(0x00040201));
    inside = _mm256_or_si256(
        inside, _mm256_and_si256(_mm256_cmpeq_epi8(pixels, _mm256_srli_epi32(pixels, 16)), perlane(0x1008)));
    inside = _mm256_or_si256(
        inside, _mm256_and_si256(_mm256_cmpeq_epi8(pixels, _mm256_srli_epi32(pixels, 24)), perlane(0x20)));
    __m256i pairs = _mm256_maddubs_epi16(inside, perlane(0x01010101));
    if (stage >= secondframe) {
        const __m256i outside = _mm256_or_si256(_mm256_and_si256(astwoback, perlane(0x08040201)),
                                                _mm256_and_si256(asprevious, perlane(0x80402010)));
        pairs = _mm256_add_epi16(pairs, _mm256_maddubs_epi16(outside, perlane(0x40404040)));
    }
    return _mm256_madd_epi16(pairs, perlane(0x00010001));
}

// The low bytes of the lanes of two registers (sixteen quads), in quad order.
AVX2 inline __m128i narrow(__m256i a, __m256i b)
{
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

// The decision bytes of the window's quads, turned into the plan's bitmaps 64 at a time once
// every quad has one.
// One for each thread: the packers classify frames side by side.
alignas(32) thread_local uint8_t decided[planquads + 64];

// Classifies count (1 to 16) quads from quad q; c, p and t offer 64 bytes each. False when all
// of them keep their pixels (rule 1).
template <int stage>
AVX2 inline bool classifysixteen(const uint8_t* c, const uint8_t* p, const uint8_t* t, int q, int count,
                                 frameplan& plan)
{
    __m256i px[2], dec[2], astwoback[2] = {}, asprevious[2] = {};
    for (int h = 0; h < 2; h++)
        px[h] = load32(c + 32 * h);
    if (stage >= laterframe) {
        for (int h = 0; h < 2; h++)
            astwoback[h] = _mm256_cmpeq_epi8(px[h], load32(t + 32 * h));
        if (_mm256_movemask_epi8(_mm256_and_si256(astwoback[0], astwoback[1])) == -1) {
            _mm_storeu_si128((__m128i*)(decided + q), _mm_setzero_si128());
            return false;  // rule 1 for all sixteen (a row's last quads are padded alike)
        }
    }
    if (stage >= secondframe)
        for (int h = 0; h < 2; h++)
            asprevious[h] = _mm256_cmpeq_epi8(px[h], load32(p + 32 * h));
    for (int h = 0; h < 2; h++) {
        const __m256i index = indexeight<stage>(px[h], astwoback[h], asprevious[h]);
        dec[h] =
            _mm256_and_si256(_mm256_i32gather_epi32((const int*)decisions.d[stage], index, 1), perlane(0xFF));
    }
    // The decisions past count (a row's last quads) are none.
    alignas(16) static const uint8_t counted[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const __m128i valid = _mm_loadu_si128((const __m128i*)(counted + 16 - count));
    _mm_storeu_si128((__m128i*)(decided + q), _mm_and_si128(narrow(dec[0], dec[1]), valid));
    for (int j = 0; j < 4; j++) {
        const __m256i a = _mm256_and_si256(_mm256_srli_epi32(px[0], 8 * j), perlane(0xFF));
        const __m256i b = _mm256_and_si256(_mm256_srli_epi32(px[1], 8 * j), perlane(0xFF));
        _mm_storeu_si128((__m128i*)(plan.values[planevalues + j] + q), narrow(a, b));
    }
    // Writeall's value: the pixel that bits 6 and 7 name, shifted down lane by lane.
    __m256i value[2];
    for (int h = 0; h < 2; h++)
        value[h] = _mm256_and_si256(
            _mm256_srlv_epi32(px[h], _mm256_and_si256(_mm256_srli_epi32(dec[h], 3), perlane(0x18))),
            perlane(0xFF));
    _mm_storeu_si128((__m128i*)(plan.values[writeallvalues] + q), narrow(value[0], value[1]));
    return true;
}

// The bit of each decision byte that shift moves to the top, 32 at once.
template <int shift> AVX2 inline uint64_t decisionbits(__m256i d)
{
    return (uint32_t)_mm256_movemask_epi8(_mm256_slli_epi16(d, shift));
}

// Each bitmap word from 64 decision bytes.
AVX2 void bitsfromdecisions(frameplan& plan, int quads)
{
    for (int w = 0; 64 * w < quads; w++) {
        const uint64_t valid = quads - 64 * w >= 64 ? ~0ull : ~0ull >> (64 - (quads - 64 * w));
        const __m256i low = load32(decided + 64 * w), high = load32(decided + 64 * w + 32);
        plan.fullcopy[w] = (decisionbits<3>(low) | decisionbits<3>(high) << 32) & valid;
        plan.writes[writeallvalues][w] = (decisionbits<2>(low) | decisionbits<2>(high) << 32) & valid;
        plan.writes[planevalues + 0][w] = (decisionbits<7>(low) | decisionbits<7>(high) << 32) & valid;
        plan.writes[planevalues + 1][w] = (decisionbits<6>(low) | decisionbits<6>(high) << 32) & valid;
        plan.writes[planevalues + 2][w] = (decisionbits<5>(low) | decisionbits<5>(high) << 32) & valid;
        plan.writes[planevalues + 3][w] = (decisionbits<4>(low) | decisionbits<4>(high) << 32) & valid;
    }
}

template <int stage> AVX2 void classifyrows(const quadsource& s, frameplan& plan)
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

AVX2 void classifyavx2(const quadsource& s, frameplan& plan)
{
    if (s.stage == laterframe)
        classifyrows<laterframe>(s, plan);
    else if (s.stage == secondframe)
        classifyrows<secondframe>(s, plan);
    else
        classifyrows<firstframe>(s, plan);
}

#endif
