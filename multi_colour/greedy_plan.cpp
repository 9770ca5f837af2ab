#include "greedy_plan.h"

#include <algorithm>
#include <vector>

#include "colour_model.h"
#include "greedy_plan_kernels.h"
#include "plan_list.h"

namespace greedy_plan {

using luma_weighted::DistanceFromParts;
using luma_weighted::LumaQuotient;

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

PaletteChannels MakePaletteChannels(const Palette& palette) {
    const uint32_t n = static_cast<uint32_t>(palette.size());
    PaletteChannels channels;
    channels.lanes = (n + 7) / 8 * 8;
    channels.last_group = static_cast<uint8_t>(0xFF >> (channels.lanes - n));
    for (auto& channel : channels.channel) channel.assign(channels.lanes, 0);
    for (uint32_t i = 0; i < n; ++i) {
        channels.channel[0][i] = Red(palette.colours[i]);
        channels.channel[1][i] = Green(palette.colours[i]);
        channels.channel[2][i] = Blue(palette.colours[i]);
    }
    return channels;
}

// A pass in the kernel's form: every form makes the portable pass's choice,
// so this is the one place a form is chosen.
Choice Choose(Kernel kernel, int r, int g, int b, double source_luma, const Mix& mix, const Palette& palette,
              const PaletteChannels& channels) {
    switch (kernel) {
#ifdef DITHER_WIDE_KERNELS
        case Kernel::kAvx512:
            return ChooseX8(r, g, b, source_luma, mix, channels);
#endif
#ifdef DITHER_SIMD128
        case Kernel::kSimd128:
            // Below eight colours the two lanes gain less than scoring the
            // padding costs: the portable pass is quicker there.
            if (palette.size() >= 8) return ChooseX4(r, g, b, source_luma, mix, channels);
            return ChoosePortable(r, g, b, source_luma, mix, palette);
#endif
        default:
            (void)channels;
            return ChoosePortable(r, g, b, source_luma, mix, palette);
    }
}

}  // namespace

// Each pass appends the palette colour and the count (1, 2, 4 or 8, never
// more than the plan already holds) whose new average comes closest to the
// source colour. The plan list is full at 16: a count that overflows it is
// cut short and the build ends.
Plan DeviseBestMixingPlan(uint32_t colour, const Palette& palette, Kernel kernel) {
    const int r = Red(colour), g = Green(colour), b = Blue(colour);
    const double source_luma = LumaQuotient(r, g, b);
    // The portable pass reads the palette itself.
    static const PaletteChannels none = {};
    const PaletteChannels& channels =
        kernel == Kernel::kPortable ? none : PaletteTable<PaletteChannels, MakePaletteChannels>(palette);
    uint32_t copies[kMaxPaletteSize];
    std::fill_n(copies, palette.size(), 0);
    Mix mix = {0, {0, 0, 0}};
    while (mix.size < 16) {
        const Choice best = Choose(kernel, r, g, b, source_luma, mix, palette, channels);
        const uint32_t kept = std::min(best.count, 16 - mix.size);
        copies[best.index] += kept;
        mix.size += kept;
        const uint32_t c = palette.colours[best.index];
        mix.sum[0] += best.count * Red(c);
        mix.sum[1] += best.count * Green(c);
        mix.sum[2] += best.count * Blue(c);
    }
    Plan plan;
    CopiesInLumaOrder(palette, copies, plan.begin());
    return plan;
}

static Plan Devise(uint32_t colour, const Palette& palette) { return DeviseBestMixingPlan(colour, palette); }

const Strategy strategy = StrategyOf<Plan, Devise, PickPlanEntry<Plan>>();

}  // namespace greedy_plan
