#include "plan_pairs.h"

#include <cstdio>

#include "analytic_ratio.h"
#include "analytic_ratio_reference.h"
#include "gamma_greedy_plan.h"
#include "gamma_greedy_plan_reference.h"
#include "greedy_plan.h"
#include "greedy_plan_reference.h"
#include "mix_search.h"
#include "mix_search_reference.h"
#include "pair_penalty.h"
#include "pair_penalty_reference.h"
#include "pattern_plan.h"
#include "pattern_plan_reference.h"
#include "tally_split.h"
#include "tally_split_reference.h"
#include "tile_patterns.h"
#include "tile_patterns_reference.h"
#include "weighted_pair_penalty.h"
#include "weighted_pair_penalty_reference.h"

// The strategies with two search kernels, each at the plan length the row
// loop passes, with the kernel Choose() names.
static Kernel Portable() { return Kernel::kPortable; }

template <Kernel (*Choose)()>
greedy_plan::Plan Greedy(uint32_t colour, const Palette& palette) {
    return greedy_plan::DeviseBestMixingPlan(colour, palette, Choose());
}
template <Kernel (*Choose)()>
PlanList GammaGreedy(uint32_t colour, const Palette& palette) {
    return gamma_greedy_plan::DeviseBestMixingPlan(colour, 16, palette, Choose());
}
static PlanList GammaGreedyReference(uint32_t colour, const Palette& palette) {
    return gamma_greedy_plan_reference::DeviseBestMixingPlan(colour, 16, palette);
}
template <Kernel (*Choose)()>
PlanList TallySplit(uint32_t colour, const Palette& palette) {
    return tally_split::DeviseBestMixingPlan(colour, 16, palette, Choose());
}
static PlanList TallySplitReference(uint32_t colour, const Palette& palette) {
    return tally_split_reference::DeviseBestMixingPlan(colour, 16, palette);
}
template <Kernel (*Choose)()>
pattern_plan::PatternPlan Pattern(uint32_t colour, const Palette& palette) {
    return pattern_plan::DeviseBestMixingPlan(colour, palette, Choose());
}
// Every attempt colour a pattern step can form is an 8-bit colour, most of
// which the pattern plans over a sample never reach.
template <Kernel (*Choose)()>
uint32_t Nearest(uint32_t colour, const Palette& palette) {
    return pattern_plan::NearestPaletteEntry(Red(colour), Green(colour), Blue(colour), palette, Choose());
}
static uint32_t NearestReference(uint32_t colour, const Palette& palette) {
    return pattern_plan_reference::NearestPaletteEntry(Red(colour), Green(colour), Blue(colour), palette);
}

const std::vector<PlanPair>& PlanPairs() {
    static const std::vector<PlanPair> pairs = [] {
        std::vector<PlanPair> list = {
            MakePlanPair<mix_search::DeviseBestMixingPlan,
                         mix_search_reference::DeviseBestMixingPlan>("kestrel_ordered_dither_1a"),
            MakePlanPair<pair_penalty::DeviseBestMixingPlan,
                         pair_penalty_reference::DeviseBestMixingPlan>("kestrel_ordered_dither_1ba"),
            MakePlanPair<weighted_pair_penalty::DeviseBestMixingPlan,
                         weighted_pair_penalty_reference::DeviseBestMixingPlan>(
                "kestrel_ordered_dither_1bb"),
            MakePlanPair<analytic_ratio::DeviseBestMixingPlan,
                         analytic_ratio_reference::DeviseBestMixingPlan>("kestrel_ordered_dither_1c"),
            MakePlanPair<tile_patterns::DeviseBestMixingPlan,
                         tile_patterns_reference::DeviseBestMixingPlan>("kestrel_ordered_dither_1d"),
        };
        // Each with the widest kernel this CPU runs, as the program does, and
        // where that is not the portable kernel, with the portable one too.
        const bool wide = WidestKernel() != Kernel::kPortable;
        auto add = [&](PlanPair widest, PlanPair portable) {
            list.push_back(widest);
            if (wide) list.push_back(portable);
        };
        add(MakePlanPair<Greedy<WidestKernel>, greedy_plan_reference::DeviseBestMixingPlan>(
                "kestrel_ordered_dither_2a"),
            MakePlanPair<Greedy<Portable>, greedy_plan_reference::DeviseBestMixingPlan>(
                "kestrel_ordered_dither_2a/portable"));
        add(MakePlanPair<GammaGreedy<WidestKernel>, GammaGreedyReference>("kestrel_ordered_dither_2b"),
            MakePlanPair<GammaGreedy<Portable>, GammaGreedyReference>("kestrel_ordered_dither_2b/portable"));
        add(MakePlanPair<TallySplit<WidestKernel>, TallySplitReference>("kestrel_ordered_dither_3a"),
            MakePlanPair<TallySplit<Portable>, TallySplitReference>("kestrel_ordered_dither_3a/portable"));
        add(MakePlanPair<Pattern<WidestKernel>, pattern_plan_reference::DeviseBestMixingPlan>(
                "tessel_pattern_dither"),
            MakePlanPair<Pattern<Portable>, pattern_plan_reference::DeviseBestMixingPlan>(
                "tessel_pattern_dither/portable"));
        add(MakePlanPair<Nearest<WidestKernel>, NearestReference>("tessel_nearest_entry"),
            MakePlanPair<Nearest<Portable>, NearestReference>("tessel_nearest_entry/portable"));
        return list;
    }();
    return pairs;
}

const PlanPair* FindPlanPair(const std::string& program) {
    for (const PlanPair& pair : PlanPairs()) {
        if (program == pair.program) return &pair;
    }
    return nullptr;
}


uint64_t FoldPlan(const MixingPlan& plan) {
    uint64_t ratio_bits;
    std::memcpy(&ratio_bits, &plan.ratio, sizeof ratio_bits);
    uint64_t fold = ratio_bits;
    for (uint32_t index : plan.colours) fold = fold * 31 + index;
    return fold;
}

std::string DescribePlan(const MixingPlan& plan) {
    std::string text = "{";
    for (uint32_t index : plan.colours)
        text += (text.size() > 1 ? ", " : "") + std::to_string(index);
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.17g", plan.ratio);
    return text + "} ratio " + ratio;
}
