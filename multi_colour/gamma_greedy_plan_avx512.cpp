// The AVX-512 form of gamma_greedy_plan.cpp's passes: eight palette colours
// at a time, each lane with the portable pass's operations in its order.
#include "gamma_greedy_plan_kernels.h"

#ifdef DITHER_WIDE_KERNELS
#include <limits>

#include "gamma_palette_avx512.h"
#include "wide_kernels_avx512.h"

namespace gamma_greedy_plan {

namespace {

// The lanes past the palette's end in a row of errors score infinity, so
// they never win.
DITHER_AVX512 inline void PaddingNeverWins(const GreedyTables& tables, double* row) {
    if (tables.size % 8 == 0) return;
    _mm512_mask_storeu_pd(row + tables.size / 8 * 8, static_cast<__mmask8>(0xFF << (tables.size % 8)),
                          _mm512_set1_pd(std::numeric_limits<double>::infinity()));
}

// The same pass, scoring eight palette colours at a time. The scan keeps
// the first trial of least error in its order, colour first, then count;
// that is the least error's lowest colour, then its lowest count. A stride
// known when compiling (the fixed palette's 16) unrolls the loops.
template <uint32_t kStride>
DITHER_AVX512 Choice ChooseStrideX8(const ChannelBounds& bounds, const Source& source, const Mix& mix) {
    const GreedyTables& tables = *source.tables;
    const uint32_t stride = kStride ? kStride : tables.stride, groups = stride / 8;
    const uint32_t count_limit = CountLimit(mix.size);
    int steps = 0;
    for (uint32_t p = 1; p <= count_limit; p *= 2) ++steps;
    double error[max_count_steps * kMaxPaletteSize];
    // Two counts and two groups of colours at a time: the channel lookups
    // are slow to return, so all twelve are issued before any error is formed.
    for (uint32_t first_group = 0; first_group < groups; first_group += 2) {
        const uint32_t group_batch = groups - first_group < 2 ? 1 : 2;
        for (int first_step = 0; first_step < steps; first_step += 2) {
            const int batch = steps - first_step < 2 ? 1 : 2;
            __m256i trial[2][2][3];
            for (int b = 0; b < batch; ++b) {
                const uint32_t p = 1u << (first_step + b);
                const __m512d count = _mm512_set1_pd(static_cast<double>(p));
                const __m512d divisor = _mm512_set1_pd(static_cast<double>(mix.size + p));
                for (uint32_t h = 0; h < group_batch; ++h) {
                    const uint32_t at = 8 * (first_group + h);
                    for (int c = 0; c < 3; ++c) {
                        const __m512d product =
                            _mm512_mul_pd(count, _mm512_loadu_pd(&tables.linear[c * stride + at]));
                        const __m512d sum = _mm512_add_pd(_mm512_set1_pd(mix.sum[c]), product);
                        trial[b][h][c] = LinearToChannelX8(bounds, _mm512_div_pd(sum, divisor));
                    }
                }
            }
            for (int b = 0; b < batch; ++b) {
                for (uint32_t h = 0; h < group_batch; ++h) {
                    _mm512_storeu_pd(&error[(first_step + b) * stride + 8 * (first_group + h)],
                                     DistanceX8(source.luma, source.r, source.g, source.b, trial[b][h][0],
                                                trial[b][h][1], trial[b][h][2]));
                }
            }
        }
    }
    for (int s = 0; s < steps; ++s) PaddingNeverWins(tables, &error[s * stride]);
    const ColourStep first = FirstLeastByColour<kStride>(error, stride, steps);
    return {first.colour, 1u << first.step};
}

}  // namespace

DITHER_AVX512 Choice ChooseX8(const ChannelBounds& bounds, const Source& source, const Mix& mix) {
    return source.tables->stride == 16 ? ChooseStrideX8<16>(bounds, source, mix) : ChooseStrideX8<0>(bounds, source, mix);
}

DITHER_AVX512 Choice ChooseOpeningX8(const Source& source, const int* trial) {
    const GreedyTables& tables = *source.tables;
    const uint32_t stride = tables.stride;
    double error[kMaxPaletteSize];
    for (uint32_t group = 0; group < stride / 8; ++group) {
        const __m256i* lanes[3];
        for (int c = 0; c < 3; ++c) lanes[c] = reinterpret_cast<const __m256i*>(trial + c * stride + 8 * group);
        const __m512d e = DistanceX8(source.luma, source.r, source.g, source.b, _mm256_loadu_si256(lanes[0]),
                                     _mm256_loadu_si256(lanes[1]), _mm256_loadu_si256(lanes[2]));
        _mm512_storeu_pd(&error[8 * group], e);
    }
    PaddingNeverWins(tables, error);
    return {FirstEqualX8(error, stride, LeastX8(error, stride)), 1};
}

}  // namespace gamma_greedy_plan
#endif
