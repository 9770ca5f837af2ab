#include "greedy_plan.h"

#include <algorithm>
#include <vector>

#include "colour_model.h"
#include "plan_list.h"

namespace greedy_plan {

using luma_weighted::DistanceFromParts;
using luma_weighted::LumaQuotient;

namespace {

// A trial channel is a sum of at most 23 channel values over a divisor of
// 1..23 (plan size up to 15 plus a count up to 8). For such n and d,
// (n * ceil(2^19 / d)) >> 19 is n / d exactly: the multiplier exceeds
// 2^19 / d by e / d with e < d, which adds n * e / (d * 2^19) < 1 / d to the
// quotient, too little to reach the next integer; and n * multiplier stays
// below 2^32.
constexpr uint32_t max_divisor = 23;
constexpr int quotient_shift = 19;

constexpr std::array<uint32_t, max_divisor + 1> MakeDivisorMultipliers() {
    std::array<uint32_t, max_divisor + 1> multiplier = {};
    for (uint32_t d = 1; d <= max_divisor; ++d)
        multiplier[d] = ((1u << quotient_shift) + d - 1) / d;
    return multiplier;
}
constexpr std::array<uint32_t, max_divisor + 1> divisor_multiplier = MakeDivisorMultipliers();

// The running state of a build and what one pass chooses.
struct Mix {
    uint32_t size;
    uint32_t sum[3];
};

struct Choice {
    uint32_t index, count;
};

}  // namespace

uint32_t DivideChannelSum(uint32_t sum, uint32_t divisor) {
    return (sum * divisor_multiplier[divisor]) >> quotient_shift;
}

namespace {

// A pass as written: every palette colour i, and for each every count p,
// the new average scored by ColorCompare against the source (whose luma
// quotient ColorCompare forms the same at every call); a negative best error
// marks that nothing has been scored yet.
Choice ChoosePortable(int r, int g, int b, double source_luma, const Mix& mix, const Palette& palette) {
    const uint32_t count_limit = std::max(1u, mix.size);
    double best_error = -1.0;
    Choice best = {0, 1};
    for (uint32_t i = 0; i < palette.size(); ++i) {
        const uint32_t cr = Red(palette.colours[i]), cg = Green(palette.colours[i]),
                       cb = Blue(palette.colours[i]);
        for (uint32_t p = 1; p <= count_limit; p *= 2) {
            const uint32_t divisor = mix.size + p;
            const int tr = DivideChannelSum(mix.sum[0] + p * cr, divisor);
            const int tg = DivideChannelSum(mix.sum[1] + p * cg, divisor);
            const int tb = DivideChannelSum(mix.sum[2] + p * cb, divisor);
            const double error =
                DistanceFromParts(source_luma, LumaQuotient(tr, tg, tb), r - tr, g - tg, b - tb);
            if (best_error > error || best_error < 0) {
                best_error = error;
                best = {i, p};
            }
        }
    }
    return best;
}

#ifdef DITHER_WIDE_KERNELS
// The palette's channels by channel, for eight-lane loads: whole groups of
// eight, and which lanes of the last group hold a colour.
struct PaletteChannels {
    uint32_t lanes;
    __mmask8 last_group;
    std::vector<uint32_t> channel[3];
};

PaletteChannels MakePaletteChannels(const Palette& palette) {
    const uint32_t n = static_cast<uint32_t>(palette.size());
    PaletteChannels channels;
    channels.lanes = (n + 7) / 8 * 8;
    channels.last_group = static_cast<__mmask8>(0xFF >> (channels.lanes - n));
    for (auto& channel : channels.channel) channel.assign(channels.lanes, 0);
    for (uint32_t i = 0; i < n; ++i) {
        channels.channel[0][i] = Red(palette.colours[i]);
        channels.channel[1][i] = Green(palette.colours[i]);
        channels.channel[2][i] = Blue(palette.colours[i]);
    }
    return channels;
}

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
DITHER_AVX512 Choice ChooseX8(int r, int g, int b, double source_luma, const Mix& mix,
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
#endif

}  // namespace

// Each pass appends the palette colour and the count (1, 2, 4 or 8, never
// more than the plan already holds) whose new average comes closest to the
// source colour. The plan list is full at 16: a count that overflows it is
// cut short and the build ends.
Plan DeviseBestMixingPlan(uint32_t colour, const Palette& palette, Kernel kernel) {
    const int r = Red(colour), g = Green(colour), b = Blue(colour);
    const double source_luma = LumaQuotient(r, g, b);
#ifdef DITHER_WIDE_KERNELS
    const PaletteChannels* channels =
        kernel == Kernel::kAvx512 ? &PaletteTable<PaletteChannels, MakePaletteChannels>(palette) : nullptr;
#else
    (void)kernel;
#endif
    uint32_t copies[kMaxPaletteSize];
    std::fill_n(copies, palette.size(), 0);
    Mix mix = {0, {0, 0, 0}};
    while (mix.size < 16) {
#ifdef DITHER_WIDE_KERNELS
        const Choice best = !channels              ? ChoosePortable(r, g, b, source_luma, mix, palette)
                            : channels->lanes == 16 ? ChooseX8<16>(r, g, b, source_luma, mix, *channels)
                                                    : ChooseX8<0>(r, g, b, source_luma, mix, *channels);
#else
        const Choice best = ChoosePortable(r, g, b, source_luma, mix, palette);
#endif
        const uint32_t kept = std::min(best.count, 16 - mix.size);
        copies[best.index] += kept;
        mix.size += kept;
        const uint32_t c = palette.colours[best.index];
        mix.sum[0] += best.count * Red(c);
        mix.sum[1] += best.count * Green(c);
        mix.sum[2] += best.count * Blue(c);
    }
    Plan plan;
    auto next = plan.begin();
    for (uint32_t i : palette.luma_order) next = std::fill_n(next, copies[i], i);
    return plan;
}

static Plan Devise(uint32_t colour, const Palette& palette) { return DeviseBestMixingPlan(colour, palette); }

const Strategy strategy = StrategyOf<Plan, Devise, PickPlanEntry<Plan>>();

}  // namespace greedy_plan
