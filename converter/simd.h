// converter/simd.h: whether the classification and the run encoders compile their SSE2 variants
// (every x86-64, and the browser's wasm SIMD), 16 bytes at a time. MVA_PORTABLE builds the plain
// C++ alone, as DOS does (with DOS's record buffer), so that it can be tested here; all give the
// same bytes.
#pragma once

#if defined(__SSE2__) && !defined(MVA_PORTABLE)
#define MVA_SSE2 1
#include <emmintrin.h>
#endif

// AVX2, 32 bytes at a time, compiled function by function for that target and run only where
// the processor has it (asked once); MVA_NO_AVX2 leaves it and AVX-512 out, so that the SSE2
// variants can be tested on a processor that has them.
#if defined(MVA_SSE2) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(MVA_NO_AVX2)
#define MVA_AVX2 1
#include <immintrin.h>
#define AVX2 __attribute__((target("avx2")))

inline bool haveavx2()
{
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

// AVX-512 with its byte and word operations and its byte permutes (VBMI), 64 bytes at a time,
// compiled function by function for that target and run only where the processor has it (asked
// once); MVA_NO_AVX512 leaves it out, so that the AVX2 variants can be tested on such a processor.
#if defined(MVA_AVX2) && !defined(MVA_NO_AVX512)
#define MVA_AVX512 1
#include <immintrin.h>
#define AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

inline bool haveavx512()
{
    static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vbmi");
    return have;
}
#endif
