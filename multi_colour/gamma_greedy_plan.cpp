#include "gamma_greedy_plan.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "colour_model.h"
#include "gamma_greedy_plan_kernels.h"
#include "gamma_palette.h"

namespace gamma_greedy_plan {

using luma_weighted::DistanceFromParts;
using luma_weighted::LumaQuotient;

namespace {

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

// A pass in the kernel's form: every form makes the portable pass's choice,
// so this is the one place a form is chosen. The opening passes read their
// trials from `opening`.
Choice Choose(Kernel kernel, const ChannelBounds& bounds, const Source& source, const Mix& mix, const int* opening) {
    const bool opens = mix.size <= 1;
    switch (kernel) {
#ifdef DITHER_WIDE_KERNELS
        case Kernel::kAvx512:
            return opens ? ChooseOpeningX8(source, opening) : ChooseX8(bounds, source, mix);
#endif
#ifdef DITHER_SIMD128
        case Kernel::kSimd128:
            // Below eight colours the two lanes gain less than scoring the
            // padding costs: the portable pass is quicker there.
            if (source.tables->size >= 8)
                return opens ? ChooseOpeningX4(source, opening) : ChooseX4(bounds, source, mix);
            return opens ? ChooseOpeningPortable(source, opening) : ChoosePortable(bounds, source, mix);
#endif
        default:
            return opens ? ChooseOpeningPortable(source, opening) : ChoosePortable(bounds, source, mix);
    }
}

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
        const Choice best = Choose(kernel, bounds, source, mix, &tables.opening[first * 3 * tables.stride]);
        if (mix.size == 0) first = best.index;
        copies[best.index] += best.count;
        mix.size += best.count;
        for (int c = 0; c < 3; ++c) mix.sum[c] = best.count * pal_g[best.index][c] + mix.sum[c];
    }
    PlanList plan;
    plan.reserve(mix.size);
    CopiesInLumaOrder(palette, copies, std::back_inserter(plan));
    return plan;
}

static PlanList Devise(uint32_t colour, const Palette& palette) { return DeviseBestMixingPlan(colour, 16, palette); }

const Strategy strategy = StrategyOf<PlanList, Devise, PickPlanEntry<PlanList>>();

}  // namespace gamma_greedy_plan
