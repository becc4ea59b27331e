// converter/encode.h: the run encoders. Frame packing hands them the bitmaps and values of its
// frameplan and they return the opcode stream of one chunk (copy, fill and skip in their three
// count forms).
#pragma once
#include <stdint.h>

#include "converter/simd.h"

// Both encoders read the bits of positions 0 to n - 1 (bit i is bit i % 64 of word i / 64) of a
// bitmap that offers n / 64 + 1 words; what a word holds from bit n on is not looked at.
// They write the opcodes from out[0] on and a 0 byte behind the last copy or fill (a trailing
// skip is dropped), and return the bytes written including that 0: 1 means nothing to do.
// out must offer 3n/2 + encodeslack bytes: the result is at most 3n/2 + 1, and block moves may
// write up to 64 bytes past it.
enum { encodeslack = 80, encodevalueslack = 64 };

// The Fullcopy chunk: a set bit copies its quad from the page on display, a clear one leaves it.
uint16_t encodemask(const uint64_t* copies, uint8_t* out, int n);

// The Writeall and Plane chunks: a set bit writes values[i] at position i, a clear one leaves it
// (and its value is of no account). values offers n + encodevalueslack bytes: runs are found
// and copied in blocks. n is at most encodewordsmost, the most whose result's size fits its 16 bits (a window
// has at most 16000 quads); for more, or none, it writes only the end byte.
enum { encodewordsmost = (65535 - 1) * 2 / 3 };
uint16_t encodewords(const uint64_t* writes, const uint8_t* values, uint8_t* out, int n);

// The bitmap of the 64 positions from values on, bit k: values[k] equals values[k + 1] (65 bytes
// read), for encodewords: in plain C++, sixteen compares at a time with SSE2, 32 with AVX2 (only
// where haveavx2()), all 64 at once with AVX-512 (only where haveavx512()). encodewords takes the widest the build and the
// processor have.
uint64_t equalbitsplain(const uint8_t* values);
#if defined(MVA_SSE2)
uint64_t equalbitssse2(const uint8_t* values);
#endif
#if defined(MVA_AVX2)
uint64_t equalbitsavx2(const uint8_t* values);
#endif
#if defined(MVA_AVX512)
uint64_t equalbitsavx512(const uint8_t* values);
#endif
