// web/picturesum.cpp: CRC-32 (reflected, polynomial EDB88320h) of rgb24 pictures from their
// indexed pixels and palette, for the page's fast mode (web/picturesum.h).
#include "web/picturesum.h"
#include <string.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include "hosted/pictures.h"

namespace {

// entry[k][x]: the CRC register, from zero, after the byte x followed by k zero bytes. A block
// of n bytes b0..b(n-1) then moves a register r on to the XOR of entry[n-1-i][bi] over its bytes,
// with r's four bytes taken as XORed into the block's first four: twenty-four tables move it over
// a run of eight pixels.
const int runbytes = 24;
struct crctables {
    uint32_t entry[runbytes][256];
    crctables()
    {
        for (uint32_t n = 0; n < 256; n++) {
            uint32_t c = n;
            for (int k = 0; k < 8; k++)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entry[0][n] = c;
        }
        for (int t = 1; t < runbytes; t++)
            for (int n = 0; n < 256; n++)
                entry[t][n] = (entry[t - 1][n] >> 8) ^ entry[0][entry[t - 1][n] & 0xFF];
    }
};
const crctables crc;

uint32_t crcbyte(uint32_t sum, uint8_t byte) { return crc.entry[0][(sum ^ byte) & 0xFF] ^ (sum >> 8); }

// The register moved on over a block of n bytes whose own bytes are all zero.
uint32_t crcpast(uint32_t sum, int n)
{
    const auto& t = crc.entry;
    return t[n - 1][sum & 0xFF] ^ t[n - 2][(sum >> 8) & 0xFF] ^ t[n - 3][(sum >> 16) & 0xFF] ^
           t[n - 4][sum >> 24];
}

// A held picture is compared at every refresh: the browser's memcmp goes four bytes at a time,
// this 64 (wasm SIMD takes SSE2 as it is).
bool samebytes(const uint8_t* a, const uint8_t* b, size_t count)
{
    size_t i = 0;
#ifdef __SSE2__
    for (; i + 64 <= count; i += 64) {
        __m128i differ = _mm_setzero_si128();
        for (int k = 0; k < 64; k += 16)
            differ = _mm_or_si128(differ, _mm_xor_si128(_mm_loadu_si128((const __m128i*)(a + i + k)),
                                                        _mm_loadu_si128((const __m128i*)(b + i + k))));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) != 0xFFFF)
            return false;
    }
#endif
    return memcmp(a + i, b + i, count - i) == 0;
}

}  // namespace

void picturesum::takepalette(const uint8_t* from)
{
    memcpy(dac, from, sizeof dac);
    havedac = true;
    const auto& t = crc.entry;
    for (int k = 0; k < 256; k++) {
        for (int c = 0; c < 3; c++)
            colour[k][c] = dacto8(dac[3 * k + c]);
        for (int j = 0; j < 8; j++) {
            const int at = runbytes - 1 - 3 * j;
            term[j][k] = t[at][colour[k][0]] ^ t[at - 1][colour[k][1]] ^ t[at - 2][colour[k][2]];
        }
    }
}

uint32_t picturesum::of(int width, int height, const uint8_t* pixels, const uint8_t* from)
{
    const size_t n = (size_t)width * height;
    const bool samepalette = havedac && samebytes(dac, from, sizeof dac);
    if (samepalette && width == lastwidth && height == lastheight && samebytes(last.data(), pixels, n))
        return lastsum;
    if (!samepalette)
        takepalette(from);
    uint32_t sum = ~0u;
    const uint8_t* p = pixels;
    size_t left = n;
    for (; left >= 8; left -= 8, p += 8)
        sum = crcpast(sum, runbytes) ^ term[0][p[0]] ^ term[1][p[1]] ^ term[2][p[2]] ^ term[3][p[3]] ^
              term[4][p[4]] ^ term[5][p[5]] ^ term[6][p[6]] ^ term[7][p[7]];
    for (; left > 0; left--, p++)
        for (int c = 0; c < 3; c++)
            sum = crcbyte(sum, colour[*p][c]);
    last.assign(pixels, pixels + n);
    lastwidth = width;
    lastheight = height;
    return lastsum = ~sum;
}
