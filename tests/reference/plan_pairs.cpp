#include "plan_pairs.h"

#include <cstdio>

#include "analytic_ratio.h"
#include "analytic_ratio_reference.h"
#include "mix_search.h"
#include "mix_search_reference.h"
#include "pair_penalty.h"
#include "pair_penalty_reference.h"
#include "tile_patterns.h"
#include "tile_patterns_reference.h"
#include "weighted_pair_penalty.h"
#include "weighted_pair_penalty_reference.h"

const std::vector<PlanPair>& PlanPairs() {
    static const std::vector<PlanPair> pairs = {
        MakePlanPair<mix_search::DeviseBestMixingPlan, mix_search_reference::DeviseBestMixingPlan>(
            "kestrel_ordered_dither_1a"),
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
    return pairs;
}

const PlanPair* FindPlanPair(const std::string& program) {
    for (const PlanPair& pair : PlanPairs()) {
        if (program == pair.program) return &pair;
    }
    return nullptr;
}

void RunSetup(const PlanPair& pair) {
    if (!pair.setup) return;
    for (unsigned i = 0; i < 16; ++i) pair.setup(i);
}

uint64_t FoldPlan(const MixingPlan& plan) {
    uint64_t ratio_bits;
    std::memcpy(&ratio_bits, &plan.ratio, sizeof ratio_bits);
    uint64_t fold = ratio_bits;
    for (uint32_t index : plan.colors) fold = fold * 31 + index;
    return fold;
}

std::string DescribePlan(const MixingPlan& plan) {
    std::string text = "{";
    for (uint32_t index : plan.colors)
        text += (text.size() > 1 ? ", " : "") + std::to_string(index);
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.17g", plan.ratio);
    return text + "} ratio " + ratio;
}
