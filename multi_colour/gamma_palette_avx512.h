// LinearToChannelTabled in eight lanes, for the AVX-512 kernels of the
// linear-light strategies.
#pragma once

#include "gamma_palette.h"
#include "wide_kernels_avx512.h"

#ifdef DITHER_WIDE_KERNELS
DITHER_AVX512 inline __m256i LinearToChannelX8(const ChannelBounds& bounds, __m512d m) {
    const __m512i bits = _mm512_castpd_si512(m);
    __m512i key = _mm512_srai_epi64(bits, ChannelBounds::bucket_shift);
    key = _mm512_sub_epi64(key, _mm512_set1_epi64(ChannelBounds::first_key));
    key = _mm512_max_epi64(key, _mm512_setzero_si512());
    key = _mm512_min_epi64(key, _mm512_set1_epi64(ChannelBounds::bucket_count - 1));
    const __m512i entry = _mm512_i64gather_epi64(key, bounds.bucket, 8);
    const __mmask8 reached = _mm512_cmpge_epu64_mask(
        _mm512_and_si512(bits, _mm512_set1_epi64(ChannelBounds::low_bits)),
        _mm512_and_si512(entry, _mm512_set1_epi64(ChannelBounds::split_bits)));
    const __m512i below = _mm512_srli_epi64(entry, ChannelBounds::channel_shift);
    return _mm512_cvtepi64_epi32(_mm512_mask_add_epi64(below, reached, below, _mm512_set1_epi64(1)));
}
#endif
