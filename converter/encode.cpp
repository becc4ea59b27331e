// converter/encode.cpp: the run encoders of the Fullcopy, Writeall and Plane chunks, called by
// packintomva once per array and frame. Single passes; the run scans end on the sentinels.
#include "converter/encode.h"

#include <string.h>

#include "format/mva.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const uint64_t bytes01 = 0x0101010101010101ull;
const uint64_t bytes80 = 0x8080808080808080ull;
const uint64_t words0001 = 0x0001000100010001ull;
const uint64_t words8000 = 0x8000800080008000ull;
const uint64_t keepblock = 0x0101010101010101ull;  // four KEEP words

inline uint64_t load64(const void* p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}
inline bool anyzerobyte(uint64_t v) { return ((v - bytes01) & ~v & bytes80) != 0; }
inline bool anyzeroword(uint64_t v) { return ((v - words0001) & ~v & words8000) != 0; }

// The scans below first step over whole 8-byte blocks, as long as a block lies inside the n + 2
// entries, then go on one entry at a time; that last part has no bound and stops on the
// sentinels, which lie inside the final block.

// First position from i on whose mask byte is 0: at the latest the 0x00 sentinel at n + 1.
inline int endofcopies(const uint8_t* mask, int i, int n)
{
    for (const int last = n + 2 - 8; i <= last && !anyzerobyte(load64(mask + i)); i += 8) {
    }
    while (mask[i] != 0)
        i++;
    return i;
}

// First position from i on whose mask byte is non-zero: at the latest the 0xFF sentinel at n.
inline int endofmaskskip(const uint8_t* mask, int i, int n)
{
    for (const int last = n + 2 - 8; i <= last && load64(mask + i) == 0; i += 8) {
    }
    while (mask[i] == 0)
        i++;
    return i;
}

// First position from i on whose word is KEEP: at the latest the KEEP sentinel at n + 1.
inline int endofvalues(const uint16_t* words, int i, int n)
{
    for (const int last = n + 2 - 4; i <= last && !anyzeroword(load64(words + i) ^ keepblock); i += 4) {
    }
    while (words[i] != KEEP)
        i++;
    return i;
}

// First position from i on whose word is not KEEP: at the latest the 0x0202 sentinel at n.
inline int endofkeeps(const uint16_t* words, int i, int n)
{
    for (const int last = n + 2 - 4; i <= last && load64(words + i) == keepblock; i += 4) {
    }
    while (words[i] == KEEP)
        i++;
    return i;
}

inline bool threeequal(const uint16_t* v, int p) { return v[p + 1] == v[p] && v[p + 2] == v[p]; }

// The values [s, e) as fills (three or more equal values) and literals (everything else).
uint8_t* encodevalues(const uint16_t* v, int s, int e, uint8_t* out)
{
    int p = s;
    while (p < e) {
        int q;
        if (p + 2 < e && threeequal(v, p)) {
            for (q = p + 3; q < e && v[q] == v[p]; q++) {
            }
            out = mvaputopcode(out, opfill, (uint32_t)(q - p));
            *out++ = (uint8_t)v[p];
        } else {
            // A literal runs up to where three equal values begin, and takes in the last one or
            // two values of the run rather than leave them behind.
            if (p + 2 >= e) {
                q = e;
            } else {
                for (q = p + 1; q + 2 < e && !threeequal(v, q); q++) {
                }
                if (q + 2 >= e)
                    q = e;
            }
            out = mvaputopcode(out, opcopy, (uint32_t)(q - p));
            for (int k = p; k < q; k++)
                *out++ = (uint8_t)v[k];
        }
        p = q;
    }
    return out;
}

} // namespace

uint16_t encodemask(const uint8_t* mask, uint8_t* out, int n)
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
            j = endofmaskskip(mask, i + 1, n);
            o = mvaputopcode(o, opskip, (uint32_t)(j - i));
        }
        i = j;
    }
    *committed = 0;
    return (uint16_t)(committed - out + 1);
}

namespace {

// Word by word over the array itself: for arrays longer than the bitmaps below.
uint16_t encodewordsbyscan(const uint16_t* words, uint8_t* out, int n)
{
    uint8_t* o = out;
    uint8_t* committed = out;
    int i = 0;
    while (i < n) {
        int j;
        if (words[i] == KEEP) {
            j = endofkeeps(words, i + 1, n);
            o = mvaputopcode(o, opskip, (uint32_t)(j - i));
        } else {
            j = endofvalues(words, i + 1, n);
            if (j > n)
                j = n;  // ran over the 0x0202 sentinel
            o = encodevalues(words, i, j, o);
            committed = o;
        }
        i = j;
    }
    *committed = 0;
    return (uint16_t)(committed - out + 1);
}

// ---- The same runs found in bitmaps ------------------------------------------------------
// For the window's arrays (up to 16000 quads) one pass first records, for every position, whether
// its word is KEEP and whether it equals the next word; the runs are then found a 64-bit word of
// positions at a time. The sentinels are in the bitmaps too: KEEP at n + 1 ends every value run,
// 0x0202 at n is neither KEEP nor equal to its neighbour, and so ends every skip and every fill.
const int bitmapcapacity = 16000;
const int bitmapwords = (bitmapcapacity + 2 + 63) / 64 + 2;
uint64_t keepbits[bitmapwords];   // bit i: words[i] is KEEP
uint64_t equalbits[bitmapwords];  // bit i: words[i] equals words[i + 1]

inline bool bit(const uint64_t* bits, int i) { return (bits[i >> 6] >> (i & 63)) & 1; }
inline void setbit(uint64_t* bits, int i, bool on)
{
    const uint64_t b = 1ull << (i & 63);
    bits[i >> 6] = on ? bits[i >> 6] | b : bits[i >> 6] & ~b;
}

// First set (or clear) bit from i on; the caller knows that one lies ahead.
inline int nextset(const uint64_t* bits, int i)
{
    int w = i >> 6;
    uint64_t x = bits[w] >> (i & 63);
    if (x != 0)
        return i + __builtin_ctzll(x);
    while (bits[++w] == 0) {
    }
    return 64 * w + __builtin_ctzll(bits[w]);
}
inline int nextclear(const uint64_t* bits, int i)
{
    int w = i >> 6;
    uint64_t x = ~bits[w] >> (i & 63);
    if (x != 0)
        return i + __builtin_ctzll(x);
    while (bits[++w] == ~0ull) {
    }
    return 64 * w + __builtin_ctzll(~bits[w]);
}

// First position from s on where three equal values begin, or e when that is e - 2 or later (no
// literal leaves one or two values behind). s < e - 2.
inline int nextthree(int s, int e)
{
    const int stop = e - 2;
    for (int w = s >> 6;; w++) {
        uint64_t three = equalbits[w] & (equalbits[w] >> 1 | equalbits[w + 1] << 63);
        if (w == s >> 6)
            three &= ~0ull << (s & 63);
        if (w == stop >> 6)
            three |= ~0ull << (stop & 63);
        if (three != 0) {
            const int q = 64 * w + __builtin_ctzll(three);
            return q >= stop ? e : q;
        }
    }
}

void makebitmaps(const uint16_t* v, int n)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i keep = _mm_set1_epi16(KEEP);
    for (; i + 17 <= n + 2; i += 16) {
        const __m128i a0 = _mm_loadu_si128((const __m128i*)(v + i)), a1 = _mm_loadu_si128((const __m128i*)(v + i + 8));
        const __m128i b0 = _mm_loadu_si128((const __m128i*)(v + i + 1)), b1 = _mm_loadu_si128((const __m128i*)(v + i + 9));
        const uint16_t k = (uint16_t)_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a0, keep), _mm_cmpeq_epi16(a1, keep)));
        const uint16_t q = (uint16_t)_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a0, b0), _mm_cmpeq_epi16(a1, b1)));
        memcpy((uint8_t*)keepbits + i / 8, &k, 2);
        memcpy((uint8_t*)equalbits + i / 8, &q, 2);
    }
#endif
    for (; i < n + 2; i++) {
        setbit(keepbits, i, v[i] == KEEP);
        setbit(equalbits, i, i < n + 1 && v[i] == v[i + 1]);
    }
}

// The low bytes of count words. A literal of up to 16 values is moved as one block of 16 when
// 16 words lie ahead inside the array; the bytes past the literal are overwritten later or lie
// behind the result (hence the slack that encode.h asks of out).
inline uint8_t* putliteral(uint8_t* out, const uint16_t* v, int count, bool roomahead)
{
    out = mvaputopcode(out, opcopy, (uint32_t)count);
    int k = 0;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi16(0xFF);
    const int blocks = (count <= 16 && roomahead) ? 16 : count & ~15;
    for (; k < blocks; k += 16) {
        const __m128i a = _mm_and_si128(_mm_loadu_si128((const __m128i*)(v + k)), low);
        const __m128i b = _mm_and_si128(_mm_loadu_si128((const __m128i*)(v + k + 8)), low);
        _mm_storeu_si128((__m128i*)(out + k), _mm_packus_epi16(a, b));
    }
#else
    (void)roomahead;
#endif
    for (; k < count; k++)
        out[k] = (uint8_t)v[k];
    return out + count;
}

// Whether the values at p, p + 1 and p + 2 are equal: bits p and p + 1 of equalbits.
inline bool threeequalat(int p)
{
    uint16_t two;
    memcpy(&two, (const uint8_t*)equalbits + (p >> 3), 2);
    return (two >> (p & 7) & 3) == 3;
}

uint8_t* encodevaluesbybits(const uint16_t* v, int s, int e, int n, uint8_t* out)
{
    int p = s;
    while (p < e) {
        int q;
        if (p + 2 < e && threeequalat(p)) {
            q = nextclear(equalbits, p + 2) + 1;  // behind the last value equal to v[p]
            if (q > e)
                q = e;
            out = mvaputopcode(out, opfill, (uint32_t)(q - p));
            *out++ = (uint8_t)v[p];
        } else {
            q = p + 2 >= e ? e : nextthree(p + 1, e);
            out = putliteral(out, v + p, q - p, p + 16 <= n + 2);
        }
        p = q;
    }
    return out;
}

} // namespace

uint16_t encodewords(const uint16_t* words, uint8_t* out, int n)
{
    if (n > bitmapcapacity)
        return encodewordsbyscan(words, out, n);
    if (n <= 0) {
        out[0] = 0;
        return 1;
    }
    makebitmaps(words, n);
    uint8_t* o = out;
    uint8_t* committed = out;
    int i = 0;
    while (i < n) {
        int j;
        if (bit(keepbits, i)) {
            j = nextclear(keepbits, i + 1);  // at the latest the 0x0202 at n
            o = mvaputopcode(o, opskip, (uint32_t)(j - i));
        } else {
            j = nextset(keepbits, i + 1);  // at the latest the KEEP at n + 1
            if (j > n)
                j = n;
            o = encodevaluesbybits(words, i, j, n, o);
            committed = o;
        }
        i = j;
    }
    *committed = 0;
    return (uint16_t)(committed - out + 1);
}
