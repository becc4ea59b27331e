// converter/encode.cpp: the run encoders of the Fullcopy, Writeall and Plane chunks, called by
// packintomva once per chunk and frame. Runs are found in bitmaps, a word of 64 positions at a
// time, several times faster than a look at every position on frames with many short runs.
#include "converter/encode.h"

#include <string.h>

#include <bit>

#include "format/mva.h"

uint64_t equalbitsplain(const uint8_t* values)
{
    uint64_t bits = 0;
    for (int k = 0; k < 64; k++)
        bits |= (uint64_t)(values[k] == values[k + 1]) << k;
    return bits;
}

#if defined(MVA_SSE2)
uint64_t equalbitssse2(const uint8_t* values)
{
    const auto sixteen = [values](int k) {
        const __m128i a = _mm_loadu_si128((const __m128i*)(values + k));
        const __m128i b = _mm_loadu_si128((const __m128i*)(values + k + 1));
        return (uint64_t)(uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)) << k;
    };
    return sixteen(0) | sixteen(16) | sixteen(32) | sixteen(48);
}
#endif

#if defined(MVA_AVX2)
AVX2 uint64_t equalbitsavx2(const uint8_t* values)
{
    const auto thirtytwo = [values](int k) AVX2 {
        const __m256i a = _mm256_loadu_si256((const __m256i*)(values + k));
        const __m256i b = _mm256_loadu_si256((const __m256i*)(values + k + 1));
        return (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)) << k;
    };
    return thirtytwo(0) | thirtytwo(32);
}
#endif

#if defined(MVA_AVX512)
AVX512 uint64_t equalbitsavx512(const uint8_t* values)
{
    return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(values), _mm512_loadu_si512(values + 1));
}
#endif

namespace {

// The first position after i whose bit is not on (the value of bit i), or n.
inline int endofrun(const uint64_t* bits, int i, bool on, int n)
{
    const uint64_t flip = on ? ~0ull : 0;
    int w = i >> 6;
    uint64_t other = (bits[w] ^ flip) & (~0ull << (i & 63));
    while (other == 0) {
        if (64 * ++w >= n)
            return n;
        other = bits[w] ^ flip;
    }
    const int j = 64 * w + std::countr_zero(other);
    return j < n ? j : n;
}

}  // namespace

uint16_t encodemask(const uint64_t* copies, uint8_t* out, int n)
{
    uint8_t* o = out;
    uint8_t* committed = out;  // behind the last copy: a skip at the end is dropped
    for (int i = 0; i < n;) {
        const bool copy = (copies[i >> 6] >> (i & 63) & 1) != 0;
        const int j = endofrun(copies, i, copy, n);
        o = mvaputopcode(o, copy ? opcopy : opskip, (uint32_t)(j - i));
        if (copy)
            committed = o;
        i = j;
    }
    *committed = 0;
    return (uint16_t)(committed - out + 1);
}

namespace {

// ---- A value chunk's runs ----------------------------------------------------------------
// The runs are found without a look at every position. For each word of 64 positions two
// bitmaps say whether a position is left alone (keep) and whether it equals the next (equal:
// both left alone, or both written with the same value). Skips are the runs of keep; fills are
// the runs of three or more equal values (a literal stops where three equal values begin, and a
// fill takes every equal value that follows); literals are the values in between. So every run
// start is a bit that word-wide logic can compute, and the runs are written one after the other
// without a test per position. Position n is neither left alone nor equal to a neighbour, and
// every later one is left alone: so nothing runs on past n.
template <uint64_t (*equalbits)(const uint8_t*)> struct runbits {
    const uint64_t* writes;
    const uint8_t* values;
    int n;

    uint64_t keep(int w) const
    {
        const int base = 64 * w;
        if (base + 64 <= n)
            return ~writes[w];
        if (base > n)
            return ~0ull;
        const int at = n - base;  // n lies in this word
        const uint64_t below = at == 0 ? 0 : ~0ull >> (64 - at);
        return (~(at == 0 ? 0 : writes[w]) & below) | (~0ull << at << 1);
    }

    // keep and keepnext: the keep bits of word w and of the word after it.
    uint64_t equal(int w, uint64_t keep, uint64_t keepnext) const
    {
        const uint64_t keepright = keep >> 1 | keepnext << 63;
        const uint64_t written = ~keep & ~keepright;
        uint64_t e = keep & keepright;
        if (written != 0)
            e |= written & equalbits(values + 64 * w);
        const int last = n - 1 - 64 * w;  // followed by position n
        if (last >= 0 && last < 64)
            e &= ~(1ull << last);
        return e;
    }
};

// Writes one run of count positions from v: its opcode, then a fill's value or a literal's data.
// With vector moves at hand a run is written without a test of its kind or its count form (runs
// come in every kind and length, and the tests would be guessed wrong half the time): the code
// and the count as one 4-byte store, and a literal's data in blocks of 64 whatever the kind;
// only the bytes that the form and the kind keep count. The bytes past the run are overwritten
// by the next one or lie behind the result (hence the slack that encode.h asks of out).
inline uint8_t* putrun(uint8_t* out, int kind, const uint8_t* v, int count)
{
    const int length = kind == opcopy ? count : kind == opfill ? 1 : 0;
#if defined(MVA_SSE2)
    const uint32_t less = (uint32_t)count - 1;
    const int form = (count > opshortmax) + (count > opbytemax);  // the count's bytes after the code
    const uint32_t code = form == 0 ? (0x40u * (uint32_t)(kind + 1)) | less
                                    : (uint32_t)((form == 1 ? opbytecopy : opwordcopy) + kind);
    const uint32_t head = code | less << 8;
    memcpy(out, &head, 4);  // little-endian: the code, then the count's low and high byte
    uint8_t* const data = out + 1 + form;
    memcpy(data, v, 64);
    for (int k = 64; k < length; k += 64)
        memcpy(data + k, v + k, 64);
#else
    uint8_t* const data = mvaputopcode(out, kind, (uint32_t)count);
    memcpy(data, v, (size_t)length);
#endif
    return data + length;
}

// The run starts of a value chunk, word by word, with what the loops need of each word.
template <uint64_t (*equalbits)(const uint8_t*)> struct runscan {
    runbits<equalbits> bits;
    // The words of w and the two after it: keep bits, and equal bits of w and the next.
    uint64_t keep, keepnext, keepafter, equal, equalnext;
    uint64_t fill = 0;      // of word w
    bool skipping = false;  // word w goes on with a skip and holds nothing else
    uint64_t keepbefore = 0, fillbefore = 0, equalbefore = 0, threebefore = 0;

    runscan(const uint64_t* writes, const uint8_t* values, int n) : bits{writes, values, n}
    {
        keep = bits.keep(0), keepnext = bits.keep(1), keepafter = bits.keep(2);
        equal = bits.equal(0, keep, keepnext), equalnext = bits.equal(1, keepnext, keepafter);
    }
    // The kind of the run from position 0, and of the run from bit at of word w.
    int firstkind() const { return keep & 1 ? opskip : (equal & 3) == 3 ? opfill : opcopy; }
    int kindat(int at) const { return (keep >> at & 1) ? opskip : (fill >> at & 1) ? opfill : opcopy; }

    // The bits of word w (called for w = 0, 1, 2 ...) where a run starts.
    uint64_t starts(int w)
    {
        if (w > 0) {
            keep = keepnext, keepnext = keepafter, keepafter = bits.keep(w + 2);
            equal = equalnext, equalnext = bits.equal(w + 1, keepnext, keepafter);
        }
        skipping = keep == ~0ull && (keepbefore >> 63) != 0 && (threebefore >> 62) == 0;
        if (skipping) {
            // 64 more positions of a skip (the chunks of frames with little change are mostly that)
            keepbefore = ~0ull, fillbefore = 0, equalbefore = equal, threebefore = 0, fill = 0;
            return 0;
        }
        // three: three equal values begin here; fill: inside a run of three or more equal values
        const uint64_t three = equal & (equal >> 1 | equalnext << 63) & ~keep;
        fill = three | three << 1 | threebefore >> 63 | three << 2 | threebefore >> 62;
        // A run starts where keep or fill membership changes, and where a fill's value changes.
        uint64_t starts = (keep ^ (keep << 1 | keepbefore >> 63)) | (fill ^ (fill << 1 | fillbefore >> 63)) |
                          (fill & ~(equal << 1 | equalbefore >> 63));
        if (w == 0)
            starts &= ~1ull;
        keepbefore = keep, fillbefore = fill, equalbefore = equal, threebefore = three;
        return starts;
    }

    // After a skipping word w, the words behind it that lie wholly below n and write nothing go
    // on with the skip: returns the last of them (w when there is none), as starts left it.
    int skipempty(int w)
    {
        int last = w;
        while (last + 1 < bits.n / 64 && bits.writes[last + 1] == 0)
            last++;
        if (last != w) {
            keepnext = bits.keep(last + 1), keepafter = bits.keep(last + 2);
            equal = bits.equal(last, keep, keepnext), equalnext = bits.equal(last + 1, keepnext, keepafter);
            equalbefore = equal;
        }
        return last;
    }
};

// encodewords with the given variant of the equal bitmap, run by run as the starts come.
template <uint64_t (*equalbits)(const uint8_t*)>
inline uint16_t encoderuns(const uint64_t* writes, const uint8_t* values, uint8_t* out, int n)
{
    runscan<equalbits> scan(writes, values, n);
    uint8_t* o = out;
    uint8_t* committed = out;  // behind the last copy or fill: a skip at the end is dropped
    int start = 0, kind = scan.firstkind();
    for (int w = 0, next = 0; next < n; w++) {
        uint64_t starts = scan.starts(w);
        if (scan.skipping)
            w = scan.skipempty(w);
        for (; starts != 0 && next < n; starts &= starts - 1) {
            const int at = std::countr_zero(starts);
            next = 64 * w + at;
            o = putrun(o, kind, values + start, (next < n ? next : n) - start);
            committed = kind == opskip ? committed : o;
            start = next;
            kind = scan.kindat(at);
        }
    }
    *committed = 0;
    return (uint16_t)(committed - out + 1);
}

#if defined(MVA_AVX512)
// ---- The same runs with AVX-512, in two passes ------------------------------------------------
// The bitmaps of the whole chunk first, eight words to a register: each of keep, equal, three,
// fill and the run starts depends only on its word and the words beside it, so no word waits for
// the one before (as the word-by-word scan does). Then the runs, from one start to the next.
// Frames where every quad changes have a run start every few words; the scan's bookkeeping of
// each word cost more there than the runs themselves.
// GCC 12 warns of the "undefined" register inside its own AVX-512 intrinsics (its bug 105593).
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
namespace wide {

enum {
    margin = 8,                                         // zero words in front: the words before 0
    span = (encodewordsmost / 64 + 2 + 7) / 8 * 8 + 8,  // the words worked out, in whole registers
    arraywords = margin + span + 8,                     // and the words beside the last register
};
// The bitmaps of word w at [margin + w]; reused by every chunk, one set for each thread (the
// packers encode frames side by side).
alignas(64) thread_local uint64_t keep[arraywords], equal[arraywords], three[arraywords], fill[arraywords],
    starts[arraywords];

AVX512 inline __m512i eight(const uint64_t* a, int w) { return _mm512_loadu_si512(a + margin + w); }
// The eight words of a from w, shifted towards position 0 by s with the next word's bits coming in,
// and towards the higher positions with the previous word's coming in.
AVX512 inline __m512i shiftedin(const uint64_t* a, int w, int s)
{
    return _mm512_or_si512(_mm512_srli_epi64(eight(a, w), s), _mm512_slli_epi64(eight(a, w + 1), 64 - s));
}
AVX512 inline __m512i shiftedup(const uint64_t* a, int w, int s)
{
    return _mm512_or_si512(_mm512_slli_epi64(eight(a, w), s), _mm512_srli_epi64(eight(a, w - 1), 64 - s));
}
AVX512 inline void store(uint64_t* a, int w, __m512i v) { _mm512_storeu_si512(a + margin + w, v); }

// The keep bits of word w, as runbits::keep gives them.
inline uint64_t keepword(const uint64_t* writes, int w, int n)
{
    const int base = 64 * w;
    if (base + 64 <= n)
        return ~writes[w];
    if (base > n)
        return ~0ull;
    const int at = n - base;
    const uint64_t below = at == 0 ? 0 : ~0ull >> (64 - at);
    return (~(at == 0 ? 0 : writes[w]) & below) | (~0ull << at << 1);
}

// The bitmaps of words 0 to words - 1 (and keep and equal of the words behind them).
AVX512 void bitmaps(const uint64_t* writes, const uint8_t* values, int n, int words)
{
    const int valued = (n - 1) / 64;  // the last word with a value that may be written
    // keep, and equal values (for the moment in three): eight words at a time below n, where
    // every word is compared (a test of each word would be guessed wrong on frames with little
    // change, whose written words come and go), then word by word
    int w = 0;
    for (; 64 * (w + 8) <= n; w += 8) {
        store(keep, w, _mm512_xor_si512(_mm512_loadu_si512(writes + w), _mm512_set1_epi64(-1)));
        for (int i = 0; i < 8; i++)
            three[margin + w + i] = equalbitsavx512(values + 64 * (w + i));
    }
    for (; w < words + 8; w++) {
        keep[margin + w] = keepword(writes, w, n);
        three[margin + w] = w <= valued ? equalbitsavx512(values + 64 * w) : 0;
    }
    // equal: both left alone, or both written with equal values (ternary logic: k & kr | ~k & ~kr & q)
    for (int w = 0; w < words + 8; w += 8)
        store(equal, w,
              _mm512_ternarylogic_epi64(eight(keep, w), shiftedin(keep, w, 1), eight(three, w), 0xC2));
    equal[margin + valued] &= ~(1ull << ((n - 1) & 63));  // position n - 1 is followed by n
    // three: three equal values begin here (e & en & ~k)
    for (int w = 0; w < words; w += 8)
        store(three, w,
              _mm512_ternarylogic_epi64(eight(equal, w), shiftedin(equal, w, 1), eight(keep, w), 0x40));
    // fill: inside a run of three or more equal values
    for (int w = 0; w < words; w += 8)
        store(
            fill, w,
            _mm512_ternarylogic_epi64(eight(three, w), shiftedup(three, w, 1), shiftedup(three, w, 2), 0xFE));
    // A run starts where keep or fill membership changes, and where a fill's value changes.
    for (int w = 0; w < words; w += 8) {
        const __m512i k = eight(keep, w), f = eight(fill, w);
        store(starts, w,
              _mm512_ternarylogic_epi64(_mm512_xor_si512(k, shiftedup(keep, w, 1)),
                                        _mm512_xor_si512(f, shiftedup(fill, w, 1)),
                                        _mm512_andnot_si512(shiftedup(equal, w, 1), f), 0xFE));
    }
    starts[margin] &= ~1ull;
}

AVX512 __attribute__((flatten)) uint16_t encoderuns(const uint64_t* writes, const uint8_t* values,
                                                    uint8_t* out, int n)
{
    // Position n or n + 1 starts a run (keep changes there): the scan ends by word (n + 1) / 64.
    const int words = ((n + 1) / 64 + 2 + 7) / 8 * 8;
    bitmaps(writes, values, n, words);
    uint8_t* o = out;
    uint8_t* committed = out;  // behind the last copy or fill: a skip at the end is dropped
    const auto kindat = [](int w, int at) {
        return 2 * (int)(keep[margin + w] >> at & 1) + (int)(fill[margin + w] >> at & 1);
    };
    static_assert(opskip == 2 && opfill == 1 && opcopy == 0, "the kind from the keep and fill bits");
    int start = 0, kind = kindat(0, 0), w = 0;
    uint64_t bits = starts[margin];
    for (;;) {
        while (bits == 0)
            bits = starts[margin + ++w];
        const int at = std::countr_zero(bits);
        bits &= bits - 1;
        const int next = 64 * w + at;
        o = putrun(o, kind, values + start, (next < n ? next : n) - start);
        committed = kind == opskip ? committed : o;
        if (next >= n)
            break;
        start = next;
        kind = kindat(w, at);
    }
    *committed = 0;
    return (uint16_t)(committed - out + 1);
}

}  // namespace wide
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// The variants, each with its equal bitmap inside its loop.
#if defined(MVA_AVX2)
AVX2 __attribute__((flatten)) uint16_t encodewordsavx2(const uint64_t* writes, const uint8_t* values,
                                                       uint8_t* out, int n)
{
    return encoderuns<equalbitsavx2>(writes, values, out, n);
}
#endif
#if defined(MVA_SSE2)
uint16_t encodewordssse2(const uint64_t* writes, const uint8_t* values, uint8_t* out, int n)
{
    return encoderuns<equalbitssse2>(writes, values, out, n);
}
#else
uint16_t encodewordsplain(const uint64_t* writes, const uint8_t* values, uint8_t* out, int n)
{
    return encoderuns<equalbitsplain>(writes, values, out, n);
}
#endif

}  // namespace

uint16_t encodewords(const uint64_t* writes, const uint8_t* values, uint8_t* out, int n)
{
    if (n <= 0 || n > encodewordsmost) {
        out[0] = 0;
        return 1;
    }
#if defined(MVA_AVX512)
    if (haveavx512())
        return wide::encoderuns(writes, values, out, n);
#endif
#if defined(MVA_AVX2)
    if (haveavx2())
        return encodewordsavx2(writes, values, out, n);
#endif
#if defined(MVA_SSE2)
    return encodewordssse2(writes, values, out, n);
#else
    return encodewordsplain(writes, values, out, n);
#endif
}
