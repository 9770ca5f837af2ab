#include "gamma_greedy_plan.h"

#include <algorithm>
#include <limits>

#include "colour_model.h"
#include "gamma_palette.h"

namespace gamma_greedy_plan {

using luma_weighted::DistanceFromParts;
using luma_weighted::LumaQuotient;

namespace {

// The most counts a pass can try: p doubles in 32 bits.
[[maybe_unused]] constexpr int max_count_steps = 32;  // read by the wide pass alone

// What every build on one palette reads. By channel, pal_g in rows of
// `stride` entries (N rounded up to whole groups of eight, zero past N), for
// the trials; and the opening trials. The first two passes try count 1 only,
// on a mix that holds nothing, or one copy of one colour a: their trial
// colours depend on no source colour and are formed once, by the very
// operations a pass performs (row N for the empty mix, row a after a;
// channel c of candidate i at [(row * 3 + c) * stride + i]).
struct GreedyTables {
    uint32_t size, stride;
    LinearPalette pal_g;
    std::vector<double> linear;  // channel c of entry i at [c * stride + i]
    std::vector<int> opening;
};

GreedyTables MakeGreedyTables(const Palette& palette) {
    const ChannelBounds& bounds = LinearChannelBounds();
    GreedyTables tables;
    const uint32_t palettesize = static_cast<uint32_t>(palette.size());
    tables.size = palettesize;
    tables.stride = (palettesize + 7) / 8 * 8;
    tables.pal_g = MakeLinearPalette(palette);
    const LinearPalette& pal_g = tables.pal_g;
    tables.linear.assign(3 * tables.stride, 0.0);
    for (uint32_t i = 0; i < palettesize; ++i)
        for (int c = 0; c < 3; ++c) tables.linear[c * tables.stride + i] = pal_g[i][c];
    tables.opening.assign((palettesize + 1) * 3 * tables.stride, 0);
    for (uint32_t a = 0; a <= palettesize; ++a) {
        for (int c = 0; c < 3; ++c) {
            int* row = &tables.opening[(a * 3 + c) * tables.stride];
            for (uint32_t i = 0; i < palettesize; ++i) {
                const uint64_t size = a == palettesize ? 0 : 1;
                const double sum = a == palettesize ? 0.0 : 1u * pal_g[a][c] + 0.0;
                const uint32_t p = 1;
                row[i] = LinearToChannelTabled(bounds, (sum + p * pal_g[i][c]) / static_cast<double>(size + p));
            }
        }
    }
    return tables;
}

// What every trial of one build reads: the source colour, its luma quotient
// (ColorCompare forms the same one at every call), the palette's tables.
struct Source {
    int r, g, b;
    double luma;
    const GreedyTables* tables;
};

// The running state of a build and what one pass chooses.
struct Mix {
    uint64_t size;
    double sum[3];
};

struct Choice {
    uint32_t index, count;
};

uint32_t CountLimit(uint64_t size) { return size == 0 ? 1 : static_cast<uint32_t>(size); }

// An opening pass: the first of least error, in colour order.
Choice ChooseOpeningPortable(const Source& source, const int* trial) {
    const GreedyTables& tables = *source.tables;
    const int* red = trial;
    const int* green = trial + tables.stride;
    const int* blue = trial + 2 * tables.stride;
    double best_error = -1.0;
    Choice best = {0, 1};
    for (uint32_t i = 0; i < tables.size; ++i) {
        const double error = DistanceFromParts(source.luma, LumaQuotient(red[i], green[i], blue[i]),
                                               source.r - red[i], source.g - green[i], source.b - blue[i]);
        if (best_error > error || best_error < 0) {
            best_error = error;
            best = {i, 1};
        }
    }
    return best;
}

// A pass as written: every palette colour i, and for each every count p, its
// trial colour LinearToChannel((sum + p * pal_g) / (size + p)) per channel
// scored by ColorCompare against the source; a negative best error marks
// that nothing has been scored yet.
Choice ChoosePortable(const ChannelBounds& bounds, const Source& source, const Mix& mix) {
    const GreedyTables& tables = *source.tables;
    const uint32_t count_limit = CountLimit(mix.size);
    double best_error = -1.0;
    Choice best = {0, 1};
    for (uint32_t i = 0; i < tables.size; ++i) {
        for (uint32_t p = 1; p <= count_limit; p *= 2) {
            const double divisor = static_cast<double>(mix.size + p);
            int trial[3];
            for (int c = 0; c < 3; ++c)
                trial[c] = LinearToChannelTabled(
                    bounds, (mix.sum[c] + p * tables.linear[c * tables.stride + i]) / divisor);
            const double error =
                DistanceFromParts(source.luma, LumaQuotient(trial[0], trial[1], trial[2]),
                                  source.r - trial[0], source.g - trial[1], source.b - trial[2]);
            if (best_error > error || best_error < 0) {
                best_error = error;
                best = {i, p};
            }
        }
    }
    return best;
}

#ifdef DITHER_WIDE_KERNELS
// The lanes past the palette's end in a row of errors score infinity, so
// they never win.
DITHER_AVX512 inline void PaddingNeverWins(const GreedyTables& tables, double* row) {
    if (tables.size % 8 == 0) return;
    _mm512_mask_storeu_pd(row + tables.size / 8 * 8, static_cast<__mmask8>(0xFF << (tables.size % 8)),
                          _mm512_set1_pd(std::numeric_limits<double>::infinity()));
}

// The colour and step of the first least error of error[step * stride +
// colour], taken colour first, then step: the least error's lowest colour,
// then its lowest step, as the pass that scans each colour's steps in turn
// keeps.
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

// The same pass, scoring eight palette colours at a time. The scan keeps
// the first trial of least error in its order, colour first, then count;
// that is the least error's lowest colour, then its lowest count. A stride
// known when compiling (the fixed palette's 16) unrolls the loops.
template <uint32_t kStride>
DITHER_AVX512 Choice ChooseX8(const ChannelBounds& bounds, const Source& source, const Mix& mix) {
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
#endif

}  // namespace

// Each pass appends the palette colour and the count (1, 2, 4 or 8, never
// more than the plan already holds) whose linear-light mean, taken back to
// 8 bits, comes closest to the source colour. All copies of the last pass are
// kept, so the list may end past `length`; the selection rule scales by the
// actual length.
PlanList DeviseBestMixingPlan(uint32_t colour, uint64_t length, const Palette& palette, Kernel kernel) {
    const ChannelBounds& bounds = LinearChannelBounds();
    const GreedyTables& tables = PaletteTable<GreedyTables, MakeGreedyTables>(palette);
    const LinearPalette& pal_g = tables.pal_g;
    Source source;
    source.r = Red(colour), source.g = Green(colour), source.b = Blue(colour);
    source.luma = LumaQuotient(source.r, source.g, source.b);
    source.tables = &tables;

    uint32_t copies[kMaxPaletteSize];
    std::fill_n(copies, tables.size, 0u);
    Mix mix = {0, {0.0, 0.0, 0.0}};
    uint32_t first = tables.size;  // the opening row: the empty mix, then the first colour
    while (mix.size < length) {
        const bool opens = mix.size <= 1;
        const int* opening = &tables.opening[first * 3 * tables.stride];
#ifdef DITHER_WIDE_KERNELS
        const bool wide = kernel == Kernel::kAvx512;
        const Choice best = opens ? (wide ? ChooseOpeningX8(source, opening) : ChooseOpeningPortable(source, opening))
                                  : (!wide                ? ChoosePortable(bounds, source, mix)
                                     : tables.stride == 16 ? ChooseX8<16>(bounds, source, mix)
                                                           : ChooseX8<0>(bounds, source, mix));
#else
        (void)kernel;
        const Choice best = opens ? ChooseOpeningPortable(source, opening) : ChoosePortable(bounds, source, mix);
#endif
        if (mix.size == 0) first = best.index;
        copies[best.index] += best.count;
        mix.size += best.count;
        for (int c = 0; c < 3; ++c) mix.sum[c] = best.count * pal_g[best.index][c] + mix.sum[c];
    }
    PlanList plan;
    plan.reserve(mix.size);
    for (uint32_t i : palette.luma_order) plan.insert(plan.end(), copies[i], i);
    return plan;
}

static PlanList Devise(uint32_t colour, const Palette& palette) { return DeviseBestMixingPlan(colour, 16, palette); }

const Strategy strategy = StrategyOf<PlanList, Devise, PickPlanEntry<PlanList>>();

}  // namespace gamma_greedy_plan
