// converter/encode.h: the run encoders. Frame packing hands them its working arrays and they
// return the opcode stream of one chunk (copy, fill and skip in their three count forms).
#pragma once
#include <stdint.h>

// A word-array entry that leaves its quad (or pixel) untouched. Pixel values are stored with a
// zero high byte, so no pixel ever equals it.
enum { KEEP = 0x0101 };

// Both encoders read n entries followed by two sentinels that the caller places at n and n + 1
// (mask: 0xFF, 0x00; words: 0x0202, KEEP); the run scans stop on them instead of on a bound.
// They write the opcodes from out[0] on and a 0 byte behind the last copy or fill (a trailing
// skip is dropped), and return the bytes written including that 0: 1 means nothing to do.
// out must offer 3n/2 + 40 bytes: the result is at most 3n/2 + 1, and block moves may write a
// little past it.
// encodewords takes n up to encodewordsmost, the most whose result's size fits its 16 bits (a
// window has at most 16000 quads); for more, or none, it writes only the end byte.
// kept, where given, names stretches the encoder need not read: bit g (bit g % 64 of kept[g / 64])
// set says that the 64 entries from 64g on lie below n and are all KEEP (in a mask: 0). It
// offers n / 64 + 1 bits; a clear bit says nothing.
enum { encodewordsmost = (65535 - 1) * 2 / 3 };
uint16_t encodemask(const uint8_t* mask, uint8_t* out, int n, const uint64_t* kept = nullptr);
uint16_t encodewords(const uint16_t* words, uint8_t* out, int n, const uint64_t* kept = nullptr);

// Whether kept names the 64 entries from 64g on.
inline bool keptgroup(const uint64_t* kept, int g) { return (kept[g >> 6] >> (g & 63) & 1) != 0; }
