// The AVX-512 form of greedy_plan.cpp's pass: eight palette colours at a
// time, each lane with the portable pass's operations in its order.
#include "greedy_plan_kernels.h"

#ifdef DITHER_WIDE_KERNELS
#include "colour_model.h"
#include "wide_kernels_avx512.h"

namespace greedy_plan {

namespace {

// The wide pass is compiled for the row length of the fixed palette's size,
// where a fixed length lets the compiler unroll it, and for any (Lanes 0).
template <uint32_t Lanes>
uint32_t LanesOf(const PaletteChannels& channels) {
    return Lanes ? Lanes : channels.lanes;
}

// The colour and step of the first least error, colour first, then step:
// the least error's lowest colour, then its lowest step, as the portable
// pass's scan keeps it. error holds steps rows of lanes each.
DITHER_AVX512 inline Choice FirstLeast(const double* error, uint32_t lanes, uint32_t steps) {
    const double least = LeastX8(error, steps * lanes);
    const __m512d v = _mm512_set1_pd(least);
    uint32_t colour = 0;
    for (uint32_t first = 0; first < lanes; first += 8) {
        uint32_t mask = 0;
        for (uint32_t s = 0; s < steps; ++s)
            mask |= _mm512_cmp_pd_mask(_mm512_loadu_pd(error + s * lanes + first), v, _CMP_EQ_OQ);
        if (mask) {
            colour = first + __builtin_ctz(mask);
            break;
        }
    }
    uint32_t s = 0;
    while (error[s * lanes + colour] != least) ++s;
    return {colour, 1u << s};
}

// The same pass scoring eight palette colours at a time, count by count.
// Lanes past the palette score +infinity, so they are never least.
template <uint32_t Lanes>
DITHER_AVX512 Choice ChooseLanesX8(int r, int g, int b, double source_luma, const Mix& mix,
                              const PaletteChannels& channels) {
    const uint32_t count_limit = std::max(1u, mix.size);
    const uint32_t lanes = LanesOf<Lanes>(channels);
    double error[4 * kMaxPaletteSize];  // counts 1, 2, 4 and 8: the plan holds at most 15
    const __m512d none = _mm512_set1_pd(__builtin_inf());
    uint32_t steps = 0;
    for (uint32_t p = 1; p <= count_limit; p *= 2, ++steps) {
        const __m256i count = _mm256_set1_epi32(p);
        const __m256i multiplier = _mm256_set1_epi32(divisor_multiplier[mix.size + p]);
        for (uint32_t first = 0; first < lanes; first += 8) {
            __m256i trial[3];
            for (int c = 0; c < 3; ++c) {
                const __m256i channel =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&channels.channel[c][first]));
                const __m256i sum =
                    _mm256_add_epi32(_mm256_set1_epi32(mix.sum[c]), _mm256_mullo_epi32(count, channel));
                trial[c] = _mm256_srli_epi32(_mm256_mullo_epi32(sum, multiplier), quotient_shift);
            }
            const __mmask8 scored = first + 8 < lanes ? 0xFF : channels.last_group;
            _mm512_storeu_pd(&error[steps * lanes + first],
                             _mm512_mask_mov_pd(none, scored,
                                                DistanceX8(source_luma, r, g, b, trial[0], trial[1], trial[2])));
        }
    }
    return FirstLeast(error, lanes, steps);
}
}  // namespace

DITHER_AVX512 Choice ChooseX8(int r, int g, int b, double source_luma, const Mix& mix,
                              const PaletteChannels& channels) {
    return channels.lanes == 16 ? ChooseLanesX8<16>(r, g, b, source_luma, mix, channels)
                                : ChooseLanesX8<0>(r, g, b, source_luma, mix, channels);
}

}  // namespace greedy_plan
#endif
