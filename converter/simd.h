// converter/simd.h: which vector paths the encoders and the frame packing compile. SSE2 (every
// x86-64) takes 16 bytes at a time; MVA_PORTABLE builds the plain C++ paths, which give the same
// bytes, so that they can be tested. Where the processor has AVX2 (asked once at run time), 32
// bytes at a time, and AVX-512 64; MVA_NO_AVX2 keeps to SSE2 and MVA_NO_AVX512 to AVX2, so that
// each path can be tested on a processor that has the wider ones too.
#pragma once

#if defined(__SSE2__) && !defined(MVA_PORTABLE)
#define MVA_SSE2 1
#include <emmintrin.h>
#endif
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

// AVX-512 with its byte and word operations and its byte permutes (VBMI), 64 bytes at a time;
// MVA_NO_AVX512 keeps to AVX2.
#if !defined(MVA_NO_AVX512)
#define MVA_AVX512 1
#define AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

inline bool haveavx512()
{
    static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vbmi");
    return have;
}
#endif
#endif
