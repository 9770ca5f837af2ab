// The eight-lane helpers the AVX-512 kernels share. Included only by the
// files of those kernels (and their tests), whose functions carry
// DITHER_AVX512, so no other code is compiled for AVX-512.
#pragma once

#include "wide_kernels.h"

#ifdef DITHER_WIDE_KERNELS
#include <cstdint>

// GCC 12 reports its own placeholder vectors inside these headers as
// uninitialised wherever an intrinsic is inlined; the reports point here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

// n / divisor for the integers n ColorCompare divides: channel differences
// by 255.0 (|n| <= 255) and luma sums by 255000.0 (0 <= n <= 255000). The
// product by the rounded reciprocal is corrected once by its exact remainder
// (fused operations); the tests check that this equals the division at every
// one of those n, so it is the same double as ColorCompare's quotient.
DITHER_AVX512 inline __m512d SmallQuotientX8(__m256i n, double divisor) {
    const __m512d dividend = _mm512_cvtepi32_pd(n);
    const __m512d reciprocal = _mm512_set1_pd(1.0 / divisor);
    const __m512d estimate = _mm512_mul_pd(dividend, reciprocal);
    const __m512d remainder = _mm512_fnmadd_pd(estimate, _mm512_set1_pd(divisor), dividend);
    return _mm512_fmadd_pd(remainder, reciprocal, estimate);
}

// luma_weighted::ColorCompare of one source colour against eight trial
// colours with channels 0..255, each lane with ColorCompare's own operations
// in its order (its four divisions as SmallQuotientX8), in two parts: the
// red and green weighted squares added, then the rest.
DITHER_AVX512 inline __m512d RedGreenTermsX8(int r, int g, __m256i tr, __m256i tg) {
    const __m512d dR = SmallQuotientX8(_mm256_sub_epi32(_mm256_set1_epi32(r), tr), 255.0);
    const __m512d dG = SmallQuotientX8(_mm256_sub_epi32(_mm256_set1_epi32(g), tg), 255.0);
    const __m512d red = _mm512_mul_pd(_mm512_mul_pd(dR, dR), _mm512_set1_pd(0.299));
    return _mm512_add_pd(red, _mm512_mul_pd(_mm512_set1_pd(0.587), _mm512_mul_pd(dG, dG)));
}

// Every term added later is at least 0 and rounding keeps order, so the
// error is never below this bound.
DITHER_AVX512 inline __m512d LeastDistanceX8(__m512d red_green) {
    return _mm512_mul_pd(red_green, _mm512_set1_pd(0.75));
}

DITHER_AVX512 inline __m512d FinishDistanceX8(double source_luma, int b, __m256i tr, __m256i tg,
                                              __m256i tb, __m512d red_green) {
    const __m256i luma_sum = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(tr, _mm256_set1_epi32(299)),
                         _mm256_mullo_epi32(tg, _mm256_set1_epi32(587))),
        _mm256_mullo_epi32(tb, _mm256_set1_epi32(114)));
    const __m512d lumaDiff = _mm512_sub_pd(_mm512_set1_pd(source_luma), SmallQuotientX8(luma_sum, 255000.0));
    const __m512d dB = SmallQuotientX8(_mm256_sub_epi32(_mm256_set1_epi32(b), tb), 255.0);
    __m512d weighted = _mm512_add_pd(red_green, _mm512_mul_pd(_mm512_set1_pd(0.114), _mm512_mul_pd(dB, dB)));
    weighted = _mm512_mul_pd(weighted, _mm512_set1_pd(0.75));
    return _mm512_add_pd(_mm512_mul_pd(lumaDiff, lumaDiff), weighted);
}

DITHER_AVX512 inline __m512d DistanceX8(double source_luma, int r, int g, int b, __m256i tr,
                                        __m256i tg, __m256i tb) {
    return FinishDistanceX8(source_luma, b, tr, tg, tb, RedGreenTermsX8(r, g, tr, tg));
}

// The least of error[0, n), n a multiple of 8. Taking a minimum never
// rounds, so any order of taking it gives the same double.
DITHER_AVX512 inline double LeastX8(const double* error, uint32_t n) {
    __m512d least = _mm512_loadu_pd(error);
    for (uint32_t at = 8; at < n; at += 8) least = _mm512_min_pd(least, _mm512_loadu_pd(error + at));
    return _mm512_reduce_min_pd(least);
}

// The colour and step of the first least error of error[step * stride +
// colour], taken colour first, then step: the least error's lowest colour,
// then its lowest step, as a pass that scans each colour's steps in turn
// keeps. A stride known when compiling (kStride, else 0) unrolls the loops.
struct ColourStep {
    uint32_t colour;
    int step;
};

template <uint32_t kStride>
DITHER_AVX512 ColourStep FirstLeastByColour(const double* error, uint32_t stride, int steps) {
    if (kStride) stride = kStride;
    const double least = LeastX8(error, steps * stride);
    const __m512d value = _mm512_set1_pd(least);
    for (uint32_t at = 0;; at += 8) {
        uint32_t lanes = 0;
        for (int s = 0; s < steps; ++s)
            lanes |= _mm512_cmp_pd_mask(_mm512_loadu_pd(error + s * stride + at), value, _CMP_EQ_OQ);
        if (!lanes) continue;
        const uint32_t colour = at + __builtin_ctz(lanes);
        int s = 0;
        while (error[s * stride + colour] != least) ++s;
        return {colour, s};
    }
}

// The first i in [0, n) with error[i] == value, n a multiple of 8; n when
// there is none.
DITHER_AVX512 inline uint32_t FirstEqualX8(const double* error, uint32_t n, double value) {
    const __m512d v = _mm512_set1_pd(value);
    for (uint32_t at = 0; at < n; at += 8) {
        const uint32_t mask = _mm512_cmp_pd_mask(_mm512_loadu_pd(error + at), v, _CMP_EQ_OQ);
        if (mask) return at + __builtin_ctz(mask);
    }
    return n;
}
#endif
