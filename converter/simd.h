// converter/simd.h: whether the classification and the run encoders compile their SSE2 variants
// (every x86-64, and the browser's wasm SIMD), 16 bytes at a time. MVA_PORTABLE builds the plain
// C++ alone, as DOS does, so that it can be tested here; both give the same bytes.
#pragma once

#if defined(__SSE2__) && !defined(MVA_PORTABLE)
#define MVA_SSE2 1
#include <emmintrin.h>
#endif
