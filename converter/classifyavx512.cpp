// converter/classifyavx512.cpp: the classification with AVX-512, the same plan as the plain C++
// of classify.cpp: sixteen quads to a register, each in its own 32-bit lane from the compares to
// the stores. Byte permutes take the decisions from the ranked tables (no table read per quad),
// bit tests give each bitmap's sixteen bits, and narrowing stores the values.
#include "converter/classify.h"

#if defined(MVA_AVX512)

#include <string.h>

#include "format/mva.h"

// GCC 12 warns of the "undefined" register inside its own AVX-512 intrinsics (its bug 105593).
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

AVX512 inline __m512i perlane(uint32_t v) { return _mm512_set1_epi32((int)v); }

// The ranked tables, one in each register.
struct rankedregisters {
    __m512i pairs, pairsrank, twoback, twobackrank, previous, previousrank;
};
AVX512 inline __m512i table64(const uint8_t* t) { return _mm512_loadu_si512(t); }
AVX512 inline rankedregisters rankedinregisters()
{
    return {table64(ranked.pairs.decision),    table64(ranked.pairs.rank),
            table64(ranked.twoback.decision),  table64(ranked.twoback.rank),
            table64(ranked.previous.decision), table64(ranked.previous.rank)};
}

// The sixteen quads' indices: pixel j against pixels j + 1, j + 2 and j + 3 of the same quad,
// weighted by the index bits of the pairs, and against the two frames by (bit j) and (bit j + 4)
// of one byte; the bits do not overlap, so adding a quad's bytes up gives the index.
template <int stage>
AVX512 inline __m512i indexsixteen(__m512i pixels, uint64_t astwoback, uint64_t asprevious)
{
    const __m512i inside = _mm512_ternarylogic_epi32(
        _mm512_maskz_mov_epi8(_mm512_cmpeq_epi8_mask(pixels, _mm512_srli_epi32(pixels, 8)),
                              perlane(0x00040201)),
        _mm512_maskz_mov_epi8(_mm512_cmpeq_epi8_mask(pixels, _mm512_srli_epi32(pixels, 16)), perlane(0x1008)),
        _mm512_maskz_mov_epi8(_mm512_cmpeq_epi8_mask(pixels, _mm512_srli_epi32(pixels, 24)), perlane(0x20)),
        0xFE);
    __m512i pairs = _mm512_maddubs_epi16(inside, perlane(0x01010101));
    if (stage >= secondframe) {
        const __m512i outside = _mm512_or_si512(_mm512_maskz_mov_epi8(astwoback, perlane(0x08040201)),
                                                _mm512_maskz_mov_epi8(asprevious, perlane(0x80402010)));
        pairs = _mm512_add_epi16(pairs, _mm512_maddubs_epi16(outside, perlane(0x40404040)));
    }
    return _mm512_madd_epi16(pairs, perlane(0x00010001));
}

// The decisions: each part's candidate and rank by byte permutes (in the low byte of each lane;
// the other bytes are of no account), and the candidate of the highest rank.
AVX512 inline __m512i decidesixteen(__m512i index, const rankedregisters& t)
{
    const __m512i twoback = _mm512_srli_epi32(index, 6), previous = _mm512_srli_epi32(index, 10);
    const __m512i pairsrank = _mm512_permutexvar_epi8(index, t.pairsrank);
    const __m512i twobackrank = _mm512_permutexvar_epi8(twoback, t.twobackrank);
    const __m512i previousrank = _mm512_permutexvar_epi8(previous, t.previousrank);
    const __m512i best = _mm512_max_epu8(_mm512_max_epu8(pairsrank, twobackrank), previousrank);
    __m512i dec = _mm512_permutexvar_epi8(index, t.pairs);
    dec = _mm512_mask_permutexvar_epi8(dec, _mm512_cmpeq_epi8_mask(previousrank, best), previous, t.previous);
    dec = _mm512_mask_permutexvar_epi8(dec, _mm512_cmpeq_epi8_mask(twobackrank, best), twoback, t.twoback);
    return _mm512_and_si512(dec, perlane(0xFF));
}

// The decision bytes of the window's quads, turned into the plan's bitmaps 64 at a time once
// every quad has one: cheaper than putting sixteen bits at a time into six bitmaps.
// One for each thread: the packers classify frames side by side.
alignas(64) thread_local uint8_t decided[planquads + 64];

// Classifies count (1 to 16) quads from quad q; c, p and t offer 64 bytes each. False when all
// of them keep their pixels (rule 1).
template <int stage>
AVX512 inline bool classifysixteen(const uint8_t* c, const uint8_t* p, const uint8_t* t, int q, int count,
                                   frameplan& plan, const rankedregisters& tables)
{
    const __m512i pixels = _mm512_loadu_si512(c);
    uint64_t astwoback = 0, asprevious = 0;
    if (stage >= laterframe) {
        astwoback = _mm512_cmpeq_epi8_mask(pixels, _mm512_loadu_si512(t));
        if (astwoback == ~0ull) {
            _mm_storeu_si128((__m128i*)(decided + q), _mm_setzero_si128());
            return false;  // rule 1 for all sixteen (a row's last quads are padded alike)
        }
    }
    if (stage >= secondframe)
        asprevious = _mm512_cmpeq_epi8_mask(pixels, _mm512_loadu_si512(p));
    const __m512i dec = decidesixteen(indexsixteen<stage>(pixels, astwoback, asprevious), tables);
    const __mmask16 valid = (__mmask16)(count == 16 ? 0xFFFF : (1u << count) - 1);
    _mm_storeu_si128((__m128i*)(decided + q), _mm512_cvtepi32_epi8(_mm512_maskz_mov_epi32(valid, dec)));
    for (int j = 0; j < 4; j++) {
        _mm_storeu_si128((__m128i*)(plan.values[planevalues + j] + q),
                         _mm512_cvtepi32_epi8(_mm512_srli_epi32(pixels, 8 * j)));
    }
    // Writeall's value: the pixel that bits 6 and 7 name, shifted down lane by lane.
    const __m512i value =
        _mm512_srlv_epi32(pixels, _mm512_and_si512(_mm512_srli_epi32(dec, 3), perlane(0x18)));
    _mm_storeu_si128((__m128i*)(plan.values[writeallvalues] + q), _mm512_cvtepi32_epi8(value));
    return true;
}

// Each bitmap word from 64 decision bytes.
AVX512 void bitsfromdecisions(frameplan& plan, int quads)
{
    for (int w = 0; 64 * w < quads; w++) {
        const uint64_t valid = quads - 64 * w >= 64 ? ~0ull : ~0ull >> (64 - (quads - 64 * w));
        const __m512i d = _mm512_loadu_si512(decided + 64 * w);
        plan.fullcopy[w] = _mm512_test_epi8_mask(d, _mm512_set1_epi8(decfullcopy)) & valid;
        plan.writes[writeallvalues][w] = _mm512_test_epi8_mask(d, _mm512_set1_epi8(decwriteall)) & valid;
        for (int j = 0; j < 4; j++)
            plan.writes[planevalues + j][w] =
                _mm512_test_epi8_mask(d, _mm512_set1_epi8((char)(1 << j))) & valid;
    }
}

template <int stage> AVX512 void classifyrows(const quadsource& s, frameplan& plan)
{
    const rankedregisters tables = rankedinregisters();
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
            any |= classifysixteen<stage>(c, p, t, q, 16, plan, tables);
        if (col < s.rowquads) {
            // The row's last quads: copied out so that nothing past the frame is read.
            const int count = s.rowquads - col;
            memcpy(tail[0], c, 4 * count);
            if (stage >= secondframe)
                memcpy(tail[1], p, 4 * count);
            if (stage >= laterframe)
                memcpy(tail[2], t, 4 * count);
            any |= classifysixteen<stage>(tail[0], tail[1], tail[2], q, count, plan, tables);
            q += count;
        }
    }
    if (any)  // else the bitmaps stay clear as classifyframe left them
        bitsfromdecisions(plan, q);
}

}  // namespace

AVX512 void classifyavx512(const quadsource& s, frameplan& plan)
{
    if (s.stage == laterframe)
        classifyrows<laterframe>(s, plan);
    else if (s.stage == secondframe)
        classifyrows<secondframe>(s, plan);
    else
        classifyrows<firstframe>(s, plan);
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif
