// The strategies behind their numbers: the registry's rows, each paired
// with its record.
#include <cstring>

#include "api_support.h"

// Made by the build from the registry: every row's header and record.
#include "strategy_records.h"

namespace od_api {

extern constexpr StrategyEntry kStrategies[] = {STRATEGY_RECORDS};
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

int od_strategy_positional(int strategy) {
    if (strategy < 0 || strategy >= kStrategyCount) return -1;
    return kStrategyRegistry[strategy].positional ? 1 : 0;
}

int od_strategy_find(const char* name_or_label) { return FindStrategyRow(name_or_label); }

}  // extern "C"
