// What the multi-colour programs share: a plan list of palette indices,
// sorted by luma, from which the pixel's threshold picks one entry.
#pragma once

#include <cstdint>
#include <vector>

#include "colour_model.h"

// Growable plan list, for strategies whose plan length varies.
using PlanList = std::vector<uint32_t>;

// Entry (t * L) >> 6 of a plan of L entries, t the integer threshold 0..63:
// every entry gets about 64 / L thresholds, the darkest entries the lowest.
// The product is formed in 64 bits so no plan length can overflow it.
template <typename Plan>
uint32_t SelectPlanEntry(const Plan& plan, unsigned threshold) {
    return plan[(uint64_t{threshold} * plan.size()) >> 6];
}

// The pick at (x, y) of the 8x8 matrix, as the row loop asks for it.
template <typename Plan>
unsigned PickPlanEntry(const Plan& plan, unsigned x, unsigned y) {
    return SelectPlanEntry(plan, ThresholdInteger(x, y));
}
