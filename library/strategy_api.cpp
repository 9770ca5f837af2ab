// The strategies behind their numbers: the registry's rows, each paired
// with its record.
#include <cstring>

#include "api_support.h"

#include "analytic_ratio.h"
#include "gamma_greedy_plan.h"
#include "greedy_plan.h"
#include "mix_search.h"
#include "pair_penalty.h"
#include "pattern_plan.h"
#include "tally_split.h"
#include "tile_patterns.h"
#include "weighted_pair_penalty.h"

namespace od_api {

extern constexpr StrategyEntry kStrategies[] = {
    {"mix_search",            &mix_search::strategy},
    {"pair_penalty",          &pair_penalty::strategy},
    {"weighted_pair_penalty", &weighted_pair_penalty::strategy},
    {"analytic_ratio",        &analytic_ratio::strategy},
    {"tile_patterns",         &tile_patterns::strategy},
    {"greedy_plan",           &greedy_plan::strategy},
    {"gamma_greedy_plan",     &gamma_greedy_plan::strategy},
    {"tally_split",           &tally_split::strategy},
    {"pattern_plan",          &pattern_plan::strategy},
};
extern constexpr int kStrategyCount = sizeof kStrategies / sizeof kStrategies[0];

constexpr bool SameText(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

constexpr bool InStepWithRegistry() {
    if (kStrategyCount != kStrategyRegistrySize) return false;
    for (int i = 0; i < kStrategyCount; ++i)
        if (!SameText(kStrategies[i].source, kStrategyRegistry[i].source)) return false;
    return true;
}
static_assert(InStepWithRegistry(), "kStrategies pairs the rows of common/strategy_registry.h in their order");

// The checks common to od_dither and od_convert_file.
int CheckStrategyAndPalette(int strategy, const od_palette* palette, char* err, size_t err_size) {
    if (strategy < 0 || strategy >= kStrategyCount)
        return Fail(OD_ERROR_UNKNOWN_STRATEGY, err, err_size,
                    "unknown strategy " + std::to_string(strategy) + " (0 to " +
                        std::to_string(kStrategyCount - 1) + ")");
    if (!palette) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "palette is NULL");
    return OD_OK;
}

}  // namespace od_api

using namespace od_api;

extern "C" {

int od_strategy_count(void) { return kStrategyCount; }

const char* od_strategy_name(int strategy) {
    return strategy >= 0 && strategy < kStrategyCount ? kStrategyRegistry[strategy].program : nullptr;
}

const char* od_strategy_label(int strategy) {
    return strategy >= 0 && strategy < kStrategyCount ? kStrategyRegistry[strategy].label : nullptr;
}

const char* od_strategy_summary(int strategy) {
    return strategy >= 0 && strategy < kStrategyCount ? kStrategyRegistry[strategy].summary : nullptr;
}

int od_strategy_find(const char* name_or_label) {
    if (!name_or_label) return -1;
    for (int i = 0; i < kStrategyCount; ++i)
        if (!std::strcmp(name_or_label, kStrategyRegistry[i].program) ||
            !std::strcmp(name_or_label, kStrategyRegistry[i].label))
            return i;
    return -1;
}

}  // extern "C"
