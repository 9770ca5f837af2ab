// The strategies behind their numbers, labels and program names.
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

extern const StrategyEntry kStrategies[] = {
    {"kestrel_ordered_dither_1a",  "1a",     &mix_search::strategy},
    {"kestrel_ordered_dither_1ba", "1ba",    &pair_penalty::strategy},
    {"kestrel_ordered_dither_1bb", "1bb",    &weighted_pair_penalty::strategy},
    {"kestrel_ordered_dither_1c",  "1c",     &analytic_ratio::strategy},
    {"kestrel_ordered_dither_1d",  "1d",     &tile_patterns::strategy},
    {"kestrel_ordered_dither_2a",  "2a",     &greedy_plan::strategy},
    {"kestrel_ordered_dither_2b",  "2b",     &gamma_greedy_plan::strategy},
    {"kestrel_ordered_dither_3a",  "3a",     &tally_split::strategy},
    {"tessel_pattern_dither",      "tessel", &pattern_plan::strategy},
};
extern const int kStrategyCount = 9;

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
    return strategy >= 0 && strategy < kStrategyCount ? kStrategies[strategy].name : nullptr;
}

const char* od_strategy_label(int strategy) {
    return strategy >= 0 && strategy < kStrategyCount ? kStrategies[strategy].label : nullptr;
}

int od_strategy_find(const char* name_or_label) {
    if (!name_or_label) return -1;
    for (int i = 0; i < kStrategyCount; ++i)
        if (!std::strcmp(name_or_label, kStrategies[i].name) || !std::strcmp(name_or_label, kStrategies[i].label))
            return i;
    return -1;
}

}  // extern "C"
