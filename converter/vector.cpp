// converter/vector.cpp: the converter's vector paths, each giving the same bytes as the plain
// C++ beside its caller: the classification of the frame packing (four quads at a time with
// SSE2, eight with AVX2), and the run encoder's bitmaps and literal bytes (16 and 32 words at a
// time). AVX2 code is compiled for that target function by function and run only where the
// processor has it; without SSE2 this file compiles to nothing.
#include "converter/vector.h"

#if defined(MVA_SSE2)

#include <string.h>

namespace packing {
namespace {

// Four quads (16 pixels) at a time. Byte compares give, for each quad, which pixels equal each
// other, the frame two back and the previous frame; weighting the compare bytes and folding each
// quad's four bytes together yields the quad's table index directly.
inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128((const __m128i*)p); }
inline __m128i perquad(uint32_t v) { return _mm_set1_epi32((int)v); }

// Sets all entries of four quads from their decisions: a decision of 0 stores the reset values.
inline void setfourquads(uint32_t decisions4, const uint8_t* c, __m128i pixels, int q)
{
    decided |= decisions4;
    const uint32_t fullcopy4 = decisions4 >> 4 & 0x01010101u;
    memcpy(fullcopymask + q, &fullcopy4, 4);
    const __m128i zero = _mm_setzero_si128();
    for (int k = 0; k < 4; k++)
        writeallwords[q + k] = (decisions4 >> (8 * k) & decwriteall)
                                   ? c[4 * k + (decisions4 >> (8 * k + 6) & 3)]
                                   : (uint16_t)KEEP;

    // Pixels regrouped plane by plane (plane j of quads 0 to 3), then widened to words.
    __m128i planes = _mm_unpacklo_epi8(pixels, _mm_srli_si128(pixels, 8));
    planes = _mm_unpacklo_epi8(planes, _mm_srli_si128(planes, 8));
    const __m128i planes01 = _mm_unpacklo_epi8(planes, zero), planes23 = _mm_unpackhi_epi8(planes, zero);
    __m128i dec = _mm_unpacklo_epi8(_mm_cvtsi32_si128((int)decisions4), zero);
    dec = _mm_unpacklo_epi64(dec, dec);
    const __m128i keep = _mm_set1_epi16(KEEP);
    const __m128i bits01 = _mm_setr_epi16(1, 1, 1, 1, 2, 2, 2, 2),
                  bits23 = _mm_setr_epi16(4, 4, 4, 4, 8, 8, 8, 8);
    const __m128i take01 = _mm_cmpeq_epi16(_mm_and_si128(dec, bits01), bits01);
    const __m128i take23 = _mm_cmpeq_epi16(_mm_and_si128(dec, bits23), bits23);
    const __m128i words01 = _mm_or_si128(_mm_and_si128(take01, planes01), _mm_andnot_si128(take01, keep));
    const __m128i words23 = _mm_or_si128(_mm_and_si128(take23, planes23), _mm_andnot_si128(take23, keep));
    _mm_storel_epi64((__m128i*)(planewords[0] + q), words01);
    _mm_storel_epi64((__m128i*)(planewords[1] + q), _mm_srli_si128(words01, 8));
    _mm_storel_epi64((__m128i*)(planewords[2] + q), words23);
    _mm_storel_epi64((__m128i*)(planewords[3] + q), _mm_srli_si128(words23, 8));
}

// Classifies count (1 to 4) quads starting at quad q; c, p and t offer 16 bytes each.
template <int stage>
inline void classifyblock(const uint8_t* c, const uint8_t* p, const uint8_t* t, int q, int count)
{
    const __m128i pixels = load16(c);
    __m128i astwoback = _mm_setzero_si128(), asprevious = _mm_setzero_si128();
    if (stage >= laterframe) {
        astwoback = _mm_cmpeq_epi8(pixels, load16(t));
        const unsigned unused = (0xFFFFu << (4 * count)) & 0xFFFF;
        if (((unsigned)_mm_movemask_epi8(astwoback) | unused) == 0xFFFF)
            return;  // rule 1 for every quad: they keep their reset entries
    }
    if (stage >= secondframe)
        asprevious = _mm_cmpeq_epi8(pixels, load16(p));
    // Pixel j against pixels j + 1, j + 2 and j + 3 of the same quad, weighted by the index bits
    // eq01 ... eq03; pixel j against the frame two back and the previous frame by bits j, j + 4.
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
    const __m128i index = _mm_or_si128(_mm_and_si128(folded, perquad(0xFF)), _mm_srli_epi32(folded, 10));
    // The four 14-bit indices as 16-bit fields of one register.
    const uint64_t indices = (uint64_t)_mm_cvtsi128_si64(_mm_packs_epi32(index, index));

    const uint8_t* table = decisions.d[stage];
    const uint8_t d[4] = {table[indices & 0xFFFF], table[indices >> 16 & 0xFFFF],
                          table[indices >> 32 & 0xFFFF], table[indices >> 48]};
    if (count == 4) {
        setfourquads((uint32_t)d[0] | (uint32_t)d[1] << 8 | (uint32_t)d[2] << 16 | (uint32_t)d[3] << 24, c,
                     pixels, q);
    } else {
        for (int k = 0; k < count; k++)
            if (d[k] != 0)
                setquad(d[k], c + 4 * k, q + k);
    }
}

}  // namespace

void classifysse2(int stage, const uint8_t* current, const uint8_t* previous, const uint8_t* twoback, int x,
                  int y, int rowquads, int rows)
{
    if (stage == laterframe)
        classifyrows<laterframe, classifyblock<laterframe>>(current, previous, twoback, x, y, rowquads, rows);
    else if (stage == secondframe)
        classifyrows<secondframe, classifyblock<secondframe>>(current, previous, twoback, x, y, rowquads,
                                                              rows);
    else
        classifyrows<firstframe, classifyblock<firstframe>>(current, previous, twoback, x, y, rowquads, rows);
}

#if defined(MVA_AVX2)
namespace {

// The same as classifyblock and setfourquads for eight quads (32 pixels); 256-bit operations
// work on two 128-bit halves, so each half holds four quads laid out as above, and each quad's
// index and decision stay in its own 32-bit lane from the compares to the stores.
AVX2 inline __m256i load32(const uint8_t* p) { return _mm256_loadu_si256((const __m256i*)p); }
AVX2 inline __m256i pereight(uint32_t v) { return _mm256_set1_epi32((int)v); }

// The constants of the loops below, read from memory through a pointer the compiler cannot see
// through: a constant it can see is rebuilt in a register on every turn of the loop (three
// instructions each, more than the work itself); these it reads in the instruction that uses
// them, or keeps in a register.
struct alignas(32) lanes {
    uint32_t v[8];
};
constexpr lanes every(uint32_t x) { return lanes{{x, x, x, x, x, x, x, x}}; }
constexpr lanes pairweights = every(0x00040201), twoweights = every(0x1008), threeweights = every(0x20);
constexpr lanes twobackweights = every(0x08040201), previousweights = every(0x80402010);
constexpr lanes ones8 = every(0x01010101), sixtyfours8 = every(0x40404040), ones16 = every(0x00010001);
constexpr lanes lowbyte = every(0xFF), pixelshift = every(0x18), writeallbit = every(decwriteall);
constexpr lanes keepdwords = every(KEEP), keepwords = every(0x01010101);
constexpr lanes planebits01 = {
    {0x00010001, 0x00010001, 0x00020002, 0x00020002, 0x00010001, 0x00010001, 0x00020002, 0x00020002}};
constexpr lanes planebits23 = {
    {0x00040004, 0x00040004, 0x00080008, 0x00080008, 0x00040004, 0x00040004, 0x00080008, 0x00080008}};
AVX2 inline __m256i vec(const lanes& l)
{
    const lanes* p = &l;
    __asm__("" : "+r"(p));
    return _mm256_load_si256((const __m256i*)p->v);
}

// Bit k of the index: the byte of quad k's Fullcopy entry.
struct fullcopybytes {
    uint64_t b[256];
};
constexpr fullcopybytes makefullcopybytes()
{
    fullcopybytes t{};
    for (int i = 0; i < 256; i++)
        for (int k = 0; k < 8; k++)
            t.b[i] |= (uint64_t)(i >> k & 1) << (8 * k);
    return t;
}
constexpr fullcopybytes fullcopyfrombits = makefullcopybytes();

// The entries of eight quads whose decisions are all 0 (rule 1): nothing to do.
AVX2 inline void seteightkept(int q)
{
    const __m128i keep = _mm_set1_epi16(KEEP);
    memset(fullcopymask + q, 0, 8);
    _mm_storeu_si128((__m128i*)(writeallwords + q), keep);
    for (int j = 0; j < 4; j++)
        _mm_storeu_si128((__m128i*)(planewords[j] + q), keep);
}

// dec: quad k's decision in 32-bit lane k.
AVX2 inline void seteightquads(__m256i dec, __m256i pixels, int q)
{
    const unsigned fullcopybits =
        (unsigned)_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(dec, 27)));
    memcpy(fullcopymask + q, &fullcopyfrombits.b[fullcopybits], 8);
    // Writeall: each quad's pixel d >> 6, shifted down lane by lane, or KEEP.
    const __m256i value = _mm256_and_si256(
        _mm256_srlv_epi32(pixels, _mm256_and_si256(_mm256_srli_epi32(dec, 3), vec(pixelshift))),
        vec(lowbyte));
    const __m256i writeall = _mm256_cmpeq_epi32(_mm256_and_si256(dec, vec(writeallbit)), vec(writeallbit));
    const __m256i wawords =
        _mm256_packus_epi32(_mm256_blendv_epi8(vec(keepdwords), value, writeall), _mm256_setzero_si256());
    _mm_storeu_si128((__m128i*)(writeallwords + q),
                     _mm256_castsi256_si128(_mm256_permute4x64_epi64(wawords, 0x08)));
    const __m256i zero = _mm256_setzero_si256();
    __m256i planes = _mm256_unpacklo_epi8(pixels, _mm256_srli_si256(pixels, 8));
    planes = _mm256_unpacklo_epi8(planes, _mm256_srli_si256(planes, 8));
    const __m256i planes01 = _mm256_unpacklo_epi8(planes, zero),
                  planes23 = _mm256_unpackhi_epi8(planes, zero);
    // decisions as words, quads 0 to 3 twice in the low half and 4 to 7 twice in the high half
    const __m256i decwords = _mm256_packus_epi32(dec, dec);
    const __m256i keep = vec(keepwords);
    const __m256i bits01 = vec(planebits01), bits23 = vec(planebits23);
    const __m256i take01 = _mm256_cmpeq_epi16(_mm256_and_si256(decwords, bits01), bits01);
    const __m256i take23 = _mm256_cmpeq_epi16(_mm256_and_si256(decwords, bits23), bits23);
    // plane 0 of quads 0-3, plane 0 of 4-7, plane 1 of 0-3, plane 1 of 4-7 (and 2, 3 alike)
    const __m256i words01 = _mm256_permute4x64_epi64(_mm256_blendv_epi8(keep, planes01, take01), 0xD8);
    const __m256i words23 = _mm256_permute4x64_epi64(_mm256_blendv_epi8(keep, planes23, take23), 0xD8);
    _mm_storeu_si128((__m128i*)(planewords[0] + q), _mm256_castsi256_si128(words01));
    _mm_storeu_si128((__m128i*)(planewords[1] + q), _mm256_extracti128_si256(words01, 1));
    _mm_storeu_si128((__m128i*)(planewords[2] + q), _mm256_castsi256_si128(words23));
    _mm_storeu_si128((__m128i*)(planewords[3] + q), _mm256_extracti128_si256(words23, 1));
}

// The table indices of eight quads, one in each 32-bit lane.
template <int stage> AVX2 inline __m256i indexeight(__m256i pixels, __m256i astwoback, __m256i asprevious)
{
    // Pixel j against pixels j + 1, j + 2 and j + 3 of the same quad, weighted by the index bits
    // eq01 ... eq03, and against the two frames by (bit j) and (bit j + 4) of one byte; the bits
    // do not overlap, so adding a quad's bytes up gives the index: inside + 64 x outside.
    __m256i inside =
        _mm256_and_si256(_mm256_cmpeq_epi8(pixels, _mm256_srli_epi32(pixels, 8)), vec(pairweights));
    inside = _mm256_or_si256(
        inside, _mm256_and_si256(_mm256_cmpeq_epi8(pixels, _mm256_srli_epi32(pixels, 16)), vec(twoweights)));
    inside =
        _mm256_or_si256(inside, _mm256_and_si256(_mm256_cmpeq_epi8(pixels, _mm256_srli_epi32(pixels, 24)),
                                                 vec(threeweights)));
    __m256i pairs = _mm256_maddubs_epi16(inside, vec(ones8));
    if (stage >= secondframe) {
        const __m256i outside = _mm256_or_si256(_mm256_and_si256(astwoback, vec(twobackweights)),
                                                _mm256_and_si256(asprevious, vec(previousweights)));
        pairs = _mm256_add_epi16(pairs, _mm256_maddubs_epi16(outside, vec(sixtyfours8)));
    }
    return _mm256_madd_epi16(pairs, vec(ones16));
}

// An index that no quad has: the eight quads of its block all keep their pixels (rule 1).
constexpr int32_t allkept = -1;

// The indices of count (1 to 8) quads; c, p and t offer 32 bytes each.
template <int stage>
AVX2 inline __m256i indexblock(const uint8_t* c, const uint8_t* p, const uint8_t* t, int count)
{
    const __m256i pixels = load32(c);
    __m256i astwoback = _mm256_setzero_si256(), asprevious = _mm256_setzero_si256();
    if (stage >= laterframe) {
        astwoback = _mm256_cmpeq_epi8(pixels, load32(t));
        if (count == 8 && _mm256_movemask_epi8(astwoback) == -1)
            return pereight((uint32_t)allkept);
    }
    if (stage >= secondframe)
        asprevious = _mm256_cmpeq_epi8(pixels, load32(p));
    return indexeight<stage>(pixels, astwoback, asprevious);
}

// Sets every entry of count (1 to 8) quads from their indices (none of them allkept); the pixels
// at c offer 32 bytes. Returns the decisions, to be ORed into decided.
template <int stage> AVX2 inline __m256i setblock(__m256i index, const uint8_t* c, int q, int count)
{
    const __m256i bytes = _mm256_i32gather_epi32((const int*)decisions.d[stage], index, 1);
    __m256i dec = _mm256_and_si256(bytes, vec(lowbyte));
    if (count == 8) {
        seteightquads(dec, load32(c), q);
        return dec;
    }
    dec = _mm256_and_si256(
        dec, _mm256_cmpgt_epi32(pereight((uint32_t)count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    alignas(32) uint32_t d[8];
    _mm256_store_si256((__m256i*)d, dec);
    for (int k = 0; k < count; k++)
        setquad((uint8_t)d[k], c + 4 * k, q + k);
    return dec;
}

// Which blocks of eight quads may hold entries other than their reset values, block by block in
// row order, for the working arrays as the last classification of this window's shape left them.
// A block whose quads all keep their pixels (rule 1) is written only when it is marked: on frames
// with little change most of the window keeps its reset values from one frame to the next, and
// rewriting them would be most of the classification's work. The arrays are this file's alone to
// write apart from the sentinels, which lie behind the window's quads.
struct setblocks {
    int rowquads = -1, rows = -1;  // the window shape the marks were made for
    uint8_t marked[200 * (screenwidth / 32)];
};
setblocks written;

// The marks of this window shape, all set for a new shape (nothing is known of the arrays).
inline uint8_t* startmarks(int rowquads, int rows)
{
    if (written.rowquads != rowquads || written.rows != rows) {
        memset(written.marked, 1, sizeof written.marked);
        written.rowquads = rowquads;
        written.rows = rows;
    }
    return written.marked;
}

// With whole blocks only, eight blocks in a row are one stretch of 64 quads: it is kept when none
// of them was set. (Other windows tell the encoders nothing.)
inline void findkeptgroups(int rowquads, int rows)
{
    memset(keptgroups, 0, sizeof keptgroups);
    if (rowquads % 8 != 0)
        return;
    for (int g = 0; 64 * g + 64 <= rowquads * rows; g++) {
        uint64_t set;
        memcpy(&set, written.marked + 8 * g, 8);
        keptgroups[g >> 6] |= (uint64_t)(set == 0) << (g & 63);
    }
}

// The index of a row's last count (1 to 7) quads, copied out first so that nothing past the
// frame is read; tail keeps the copies (its first row the pixels, for setblock).
template <int stage>
AVX2 inline __m256i tailindex(uint8_t (&tail)[3][32], const uint8_t* c, const uint8_t* p, const uint8_t* t,
                              int count)
{
    memcpy(tail[0], c, 4 * count);
    if (stage >= secondframe)
        memcpy(tail[1], p, 4 * count);
    if (stage >= laterframe)
        memcpy(tail[2], t, 4 * count);
    return indexblock<stage>(tail[0], tail[1], tail[2], count);
}

// Sets a block of eight quads from their indices, or leaves it alone when all of them are kept and
// its mark says it holds its reset values already; its mark follows. Returns the decisions.
template <int stage> AVX2 inline __m256i seteight(__m256i index, const uint8_t* c, int q, uint8_t& mark)
{
    if (_mm256_extract_epi32(index, 0) == allkept) {
        if (mark)
            seteightkept(q);
        mark = 0;
        return _mm256_setzero_si256();
    }
    mark = 1;
    return setblock<stage>(index, c, q, 8);
}

// Row by row: first every quad's index, then the table's decisions and the entries, so that the
// table reads of one row do not wait on each other.
template <int stage>
AVX2 void classifywide(const uint8_t* current, const uint8_t* previous, const uint8_t* twoback, int x, int y,
                       int rowquads, int rows)
{
    uint8_t tail[3][32] = {};
    __m256i indices[screenwidth / 32 + 1];
    const int blocks = rowquads / 8, tailcount = rowquads % 8;
    uint8_t* marked = startmarks(rowquads, rows);
    int q = 0;
    __m256i all = _mm256_setzero_si256();
    for (int r = 0; r < rows; r++, marked += blocks) {
        const long offset = (long)(y + r) * screenwidth + x;
        const uint8_t* const row = current + offset;
        const uint8_t* c = row;
        const uint8_t* p = stage >= secondframe ? previous + offset : tail[1];
        const uint8_t* t = stage >= laterframe ? twoback + offset : tail[2];
        const int step = stage >= secondframe ? 32 : 0, steptwo = stage >= laterframe ? 32 : 0;
        for (int b = 0; b < blocks; b++, c += 32, p += step, t += steptwo)
            indices[b] = indexblock<stage>(c, p, t, 8);
        if (tailcount != 0)
            indices[blocks] = tailindex<stage>(tail, c, p, t, tailcount);
        for (int b = 0; b < blocks; b++, q += 8)
            all = _mm256_or_si256(all, seteight<stage>(indices[b], row + 32 * b, q, marked[b]));
        if (tailcount != 0) {
            all = _mm256_or_si256(all, setblock<stage>(indices[blocks], tail[0], q, tailcount));
            q += tailcount;
        }
    }
    const __m128i half = _mm_or_si128(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
    decided |= (uint64_t)_mm_cvtsi128_si64(_mm_or_si128(half, _mm_srli_si128(half, 8)));

    findkeptgroups(rowquads, rows);
}

#if defined(MVA_AVX512)
// GCC 12 warns of the "undefined" register inside its own AVX-512 intrinsics (its bug 105593).
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The same for sixteen quads (64 pixels) at a time, each quad in its own 32-bit lane as above;
// compares give bit masks, and each array's entries are narrowed from the lanes in one store.
AVX512 inline __m512i perlane(uint32_t v) { return _mm512_set1_epi32((int)v); }

template <int stage> AVX512 inline __m512i indexsixteen(const uint8_t* c, const uint8_t* p, const uint8_t* t)
{
    const __m512i pixels = _mm512_loadu_si512(c);
    uint64_t astwoback = 0, asprevious = 0;
    if (stage >= laterframe) {
        astwoback = _mm512_cmpeq_epi8_mask(pixels, _mm512_loadu_si512(t));
        if (astwoback == ~0ull)
            return perlane((uint32_t)allkept);
    }
    if (stage >= secondframe)
        asprevious = _mm512_cmpeq_epi8_mask(pixels, _mm512_loadu_si512(p));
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

// The decisions of sixteen quads from their indices, without a table read per quad: byte
// permutes give each part's candidate and rank in the low byte of each lane (the other bytes
// are of no account), and the candidate of the highest rank wins.
struct rankedregisters {
    __m512i pairs, pairsrank, twoback, twobackrank, previous, previousrank;
};
AVX512 inline __m512i table64(const uint8_t* t) { return _mm512_load_si512(t); }
AVX512 inline rankedregisters rankedinregisters()
{
    return {table64(ranked.pairs.decision),    table64(ranked.pairs.rank),
            table64(ranked.twoback.decision),  table64(ranked.twoback.rank),
            table64(ranked.previous.decision), table64(ranked.previous.rank)};
}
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
    return _mm512_and_si512(dec, _mm512_set1_epi32(0xFF));
}

// Sets every entry of sixteen quads (none of them allkept); returns their decisions.
template <int stage>
AVX512 inline __m512i setsixteen(__m512i index, const uint8_t* c, int q, const rankedregisters& tables)
{
    const __m512i dec = decidesixteen(index, tables);
    const __m512i pixels = _mm512_loadu_si512(c), keep = perlane(KEEP), low = perlane(0xFF);
    _mm512_mask_cvtepi32_storeu_epi8(fullcopymask + q, 0xFFFF,
                                     _mm512_and_si512(_mm512_srli_epi32(dec, 4), perlane(1)));
    const __m512i value = _mm512_and_si512(
        _mm512_srlv_epi32(pixels, _mm512_and_si512(_mm512_srli_epi32(dec, 3), perlane(0x18))), low);
    _mm512_mask_cvtepi32_storeu_epi16(
        writeallwords + q, 0xFFFF,
        _mm512_mask_blend_epi32(_mm512_test_epi32_mask(dec, perlane(decwriteall)), keep, value));
    for (int j = 0; j < 4; j++) {
        const __m512i plane =
            j == 3 ? _mm512_srli_epi32(pixels, 24) : _mm512_and_si512(_mm512_srli_epi32(pixels, 8 * j), low);
        _mm512_mask_cvtepi32_storeu_epi16(
            planewords[j] + q, 0xFFFF,
            _mm512_mask_blend_epi32(_mm512_test_epi32_mask(dec, perlane(1u << j)), keep, plane));
    }
    return dec;
}

// Whether a row of pairs blocks of sixteen quads equals the frame two back throughout and none
// of its blocks of eight is marked: then nothing of it needs setting.
AVX512 inline bool keptrow(const uint8_t* c, const uint8_t* t, const uint8_t* marked, int pairs)
{
    for (int b = 0; b < 2 * pairs; b++)
        if (marked[b])
            return false;
    for (int w = 0; w < pairs; w++)
        if (_mm512_cmpneq_epi8_mask(_mm512_loadu_si512(c + 64 * w), _mm512_loadu_si512(t + 64 * w)) != 0)
            return false;
    return true;
}

// classifywide with the row's pairs of blocks sixteen quads at a time; a last block of eight and
// the last quads as there. The marks stay those of blocks of eight.
template <int stage>
AVX512 void classifywider(const uint8_t* current, const uint8_t* previous, const uint8_t* twoback, int x,
                          int y, int rowquads, int rows)
{
    uint8_t tail[3][32] = {};
    __m512i wideindices[screenwidth / 64];
    __m256i indices[2];
    const int blocks = rowquads / 8, tailcount = rowquads % 8, pairs = blocks / 2;
    uint8_t* marked = startmarks(rowquads, rows);
    const rankedregisters tables = rankedinregisters();
    int q = 0;
    __m512i allwide = _mm512_setzero_si512();
    __m256i all = _mm256_setzero_si256();
    for (int r = 0; r < rows; r++, marked += blocks) {
        const long offset = (long)(y + r) * screenwidth + x;
        const uint8_t* const row = current + offset;
        const uint8_t* c = row;
        const uint8_t* p = stage >= secondframe ? previous + offset : tail[1];
        const uint8_t* t = stage >= laterframe ? twoback + offset : tail[2];
        const int step = stage >= secondframe ? 64 : 0, steptwo = stage >= laterframe ? 64 : 0;
        if (stage >= laterframe && tailcount == 0 && blocks % 2 == 0 && keptrow(c, t, marked, pairs)) {
            q += 16 * pairs;  // the whole row as two back, its arrays at their reset values already
            continue;
        }
        for (int w = 0; w < pairs; w++, c += 64, p += step, t += steptwo)
            wideindices[w] = indexsixteen<stage>(c, p, t);
        if (blocks % 2 != 0) {
            indices[0] = indexblock<stage>(c, p, t, 8);
            c += 32, p += step / 2, t += steptwo / 2;
        }
        if (tailcount != 0)
            indices[1] = tailindex<stage>(tail, c, p, t, tailcount);
        for (int w = 0; w < pairs; w++, q += 16) {
            if (_mm_cvtsi128_si32(_mm512_castsi512_si128(wideindices[w])) == allkept) {
                for (int h = 0; h < 2; h++) {
                    if (marked[2 * w + h])
                        seteightkept(q + 8 * h);
                    marked[2 * w + h] = 0;
                }
                continue;
            }
            marked[2 * w] = marked[2 * w + 1] = 1;
            allwide = _mm512_or_si512(allwide, setsixteen<stage>(wideindices[w], row + 64 * w, q, tables));
        }
        if (blocks % 2 != 0) {
            all = _mm256_or_si256(
                all, seteight<stage>(indices[0], row + 32 * (blocks - 1), q, marked[blocks - 1]));
            q += 8;
        }
        if (tailcount != 0) {
            all = _mm256_or_si256(all, setblock<stage>(indices[1], tail[0], q, tailcount));
            q += tailcount;
        }
    }
    all = _mm256_or_si256(
        all, _mm256_or_si256(_mm512_castsi512_si256(allwide), _mm512_extracti64x4_epi64(allwide, 1)));
    const __m128i half = _mm_or_si128(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
    decided |= (uint64_t)_mm_cvtsi128_si64(_mm_or_si128(half, _mm_srli_si128(half, 8)));
    findkeptgroups(rowquads, rows);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

}  // namespace

void classifyavx2(int stage, const uint8_t* current, const uint8_t* previous, const uint8_t* twoback, int x,
                  int y, int rowquads, int rows)
{
#if defined(MVA_AVX512)
    if (haveavx512()) {
        if (stage == laterframe)
            classifywider<laterframe>(current, previous, twoback, x, y, rowquads, rows);
        else if (stage == secondframe)
            classifywider<secondframe>(current, previous, twoback, x, y, rowquads, rows);
        else
            classifywider<firstframe>(current, previous, twoback, x, y, rowquads, rows);
        return;
    }
#endif
    if (stage == laterframe)
        classifywide<laterframe>(current, previous, twoback, x, y, rowquads, rows);
    else if (stage == secondframe)
        classifywide<secondframe>(current, previous, twoback, x, y, rowquads, rows);
    else
        classifywide<firstframe>(current, previous, twoback, x, y, rowquads, rows);
}
#endif

}  // namespace packing

// ---- The run encoder ---------------------------------------------------------------------
namespace {

// Bits for the 16 positions from i on (i a multiple of 16); reads up to v[i + 16].
inline void makebits16(const uint16_t* v, int i, uint64_t* keepbits, uint64_t* equalbits)
{
    const __m128i keep = _mm_set1_epi16(KEEP);
    const __m128i a0 = _mm_loadu_si128((const __m128i*)(v + i)),
                  a1 = _mm_loadu_si128((const __m128i*)(v + i + 8));
    const __m128i b0 = _mm_loadu_si128((const __m128i*)(v + i + 1)),
                  b1 = _mm_loadu_si128((const __m128i*)(v + i + 9));
    const uint16_t k =
        (uint16_t)_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a0, keep), _mm_cmpeq_epi16(a1, keep)));
    const uint16_t q =
        (uint16_t)_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a0, b0), _mm_cmpeq_epi16(a1, b1)));
    memcpy((uint8_t*)keepbits + i / 8, &k, 2);
    memcpy((uint8_t*)equalbits + i / 8, &q, 2);
}

// Whether the 65 words from v on are all KEEP.
inline bool allkeep65(const uint16_t* v)
{
    const __m128i keep = _mm_set1_epi16(KEEP);
    __m128i other = _mm_setzero_si128();
    for (int k = 0; k < 64; k += 8)
        other = _mm_or_si128(other, _mm_xor_si128(_mm_loadu_si128((const __m128i*)(v + k)), keep));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(other, _mm_setzero_si128())) == 0xFFFF && v[64] == KEEP;
}

#if defined(MVA_AVX2)
// The masks of 32 words as 32 bits in word order: packing two registers of word masks to bytes
// interleaves their 128-bit halves, which one qword permute puts back in order.
AVX2 inline uint32_t bits32(__m256i low, __m256i high)
{
    return (uint32_t)_mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(low, high), 0xD8));
}

// Bits for the positions from 0 on, 64 at a time while v[i + 64] lies inside the n + 2 words;
// returns where it stopped.
AVX2 int makebits64s(const uint16_t* v, int n, uint64_t* keepbits, uint64_t* equalbits, const uint64_t* kept)
{
    const __m256i keep = _mm256_set1_epi16(KEEP);
    int i = 0;
    for (; i + 65 <= n + 2; i += 64) {
        if (kept != nullptr && keptgroup(kept, i >> 6)) {
            keepbits[i >> 6] = ~0ull;
            equalbits[i >> 6] = v[i + 64] == KEEP ? ~0ull : ~0ull >> 1;
            continue;
        }
        const __m256i a0 = _mm256_loadu_si256((const __m256i*)(v + i)),
                      a1 = _mm256_loadu_si256((const __m256i*)(v + i + 16)),
                      a2 = _mm256_loadu_si256((const __m256i*)(v + i + 32)),
                      a3 = _mm256_loadu_si256((const __m256i*)(v + i + 48));
        const __m256i other =
            _mm256_or_si256(_mm256_or_si256(_mm256_xor_si256(a0, keep), _mm256_xor_si256(a1, keep)),
                            _mm256_or_si256(_mm256_xor_si256(a2, keep), _mm256_xor_si256(a3, keep)));
        if (_mm256_testz_si256(other, other) && v[i + 64] == KEEP) {
            // the arrays of a frame with little change are mostly KEEP
            keepbits[i >> 6] = ~0ull;
            equalbits[i >> 6] = ~0ull;
            continue;
        }
        const __m256i b0 = _mm256_loadu_si256((const __m256i*)(v + i + 1));
        const __m256i b1 = _mm256_loadu_si256((const __m256i*)(v + i + 17));
        const __m256i b2 = _mm256_loadu_si256((const __m256i*)(v + i + 33));
        const __m256i b3 = _mm256_loadu_si256((const __m256i*)(v + i + 49));
        keepbits[i >> 6] = (uint64_t)bits32(_mm256_cmpeq_epi16(a0, keep), _mm256_cmpeq_epi16(a1, keep)) |
                           (uint64_t)bits32(_mm256_cmpeq_epi16(a2, keep), _mm256_cmpeq_epi16(a3, keep)) << 32;
        equalbits[i >> 6] = (uint64_t)bits32(_mm256_cmpeq_epi16(a0, b0), _mm256_cmpeq_epi16(a1, b1)) |
                            (uint64_t)bits32(_mm256_cmpeq_epi16(a2, b2), _mm256_cmpeq_epi16(a3, b3)) << 32;
    }
    return i;
}

// The low bytes of count words (a multiple of 32).
AVX2 void putbytes32s(uint8_t* out, const uint16_t* v, int count)
{
    const __m256i low = _mm256_set1_epi16(0xFF);
    for (int k = 0; k < count; k += 32) {
        const __m256i a = _mm256_and_si256(_mm256_loadu_si256((const __m256i*)(v + k)), low);
        const __m256i b = _mm256_and_si256(_mm256_loadu_si256((const __m256i*)(v + k + 16)), low);
        _mm256_storeu_si256((__m256i*)(out + k), _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
    }
}
#endif

#if defined(MVA_AVX512)
// makebits64s with 64-byte registers: each compare of 32 words is a 32-bit mask already.
AVX512 int makebits64w(const uint16_t* v, int n, uint64_t* keepbits, uint64_t* equalbits,
                       const uint64_t* kept)
{
    const __m512i keep = _mm512_set1_epi16(KEEP);
    int i = 0;
    for (; i + 65 <= n + 2; i += 64) {
        if (kept != nullptr && keptgroup(kept, i >> 6)) {
            keepbits[i >> 6] = ~0ull;
            equalbits[i >> 6] = v[i + 64] == KEEP ? ~0ull : ~0ull >> 1;
            continue;
        }
        const __m512i a0 = _mm512_loadu_si512(v + i), a1 = _mm512_loadu_si512(v + i + 32);
        const __m512i b0 = _mm512_loadu_si512(v + i + 1), b1 = _mm512_loadu_si512(v + i + 33);
        keepbits[i >> 6] =
            (uint64_t)_mm512_cmpeq_epi16_mask(a0, keep) | (uint64_t)_mm512_cmpeq_epi16_mask(a1, keep) << 32;
        equalbits[i >> 6] =
            (uint64_t)_mm512_cmpeq_epi16_mask(a0, b0) | (uint64_t)_mm512_cmpeq_epi16_mask(a1, b1) << 32;
    }
    return i;
}

// putbytes32s with one narrowing store per 32 words.
AVX512 void putbytes32w(uint8_t* out, const uint16_t* v, int count)
{
    for (int k = 0; k < count; k += 32)
        _mm512_mask_cvtepi16_storeu_epi8(out + k, ~0u, _mm512_loadu_si512(v + k));
}
#endif

// The low bytes of 16 words.
inline void putbytes16(uint8_t* out, const uint16_t* v)
{
    const __m128i low = _mm_set1_epi16(0xFF);
    const __m128i a = _mm_and_si128(_mm_loadu_si128((const __m128i*)v), low);
    const __m128i b = _mm_and_si128(_mm_loadu_si128((const __m128i*)(v + 8)), low);
    _mm_storeu_si128((__m128i*)out, _mm_packus_epi16(a, b));
}

}  // namespace

int vectorbitmaps(const uint16_t* v, int n, uint64_t* keepbits, uint64_t* equalbits, const uint64_t* kept)
{
    int i = 0;
#if defined(MVA_AVX512)
    if (haveavx512())
        i = makebits64w(v, n, keepbits, equalbits, kept);
#endif
#if defined(MVA_AVX2)
    if (i == 0 && haveavx2())
        i = makebits64s(v, n, keepbits, equalbits, kept);
#endif
    for (; i + 65 <= n + 2; i += 64) {
        if (kept != nullptr && keptgroup(kept, i >> 6)) {
            keepbits[i >> 6] = ~0ull;
            equalbits[i >> 6] = v[i + 64] == KEEP ? ~0ull : ~0ull >> 1;
        } else if (allkeep65(v + i)) {
            // the arrays of a frame with little change are mostly KEEP
            keepbits[i >> 6] = ~0ull;
            equalbits[i >> 6] = ~0ull;
        } else {
            for (int k = 0; k < 64; k += 16)
                makebits16(v, i + k, keepbits, equalbits);
        }
    }
    for (; i + 17 <= n + 2; i += 16)
        makebits16(v, i, keepbits, equalbits);
    return i;
}

int vectorlowbytes(uint8_t* out, const uint16_t* v, int length)
{
    putbytes16(out, v);
    int k = 16;
#if defined(MVA_AVX2)
    if (length >= 16 + 64 && haveavx2()) {
        // long literals: 32 at a time
        const int blocks = (length - 16) & ~31;
#if defined(MVA_AVX512)
        if (haveavx512())
            putbytes32w(out + 16, v + 16, blocks);
        else
            putbytes32s(out + 16, v + 16, blocks);
#else
        putbytes32s(out + 16, v + 16, blocks);
#endif
        k += blocks;
    }
#endif
    for (; k + 16 <= length; k += 16)
        putbytes16(out + k, v + k);
    return k;
}

#endif
