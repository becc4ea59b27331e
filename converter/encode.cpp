// converter/encode.cpp: the run encoders of the Fullcopy, Writeall and Plane chunks, called by
// packintomva once per array and frame. Single passes; the run scans end on the sentinels.
#include "converter/encode.h"

#include <string.h>

#include "format/mva.h"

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

uint16_t encodewords(const uint16_t* words, uint8_t* out, int n)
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
