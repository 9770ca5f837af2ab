// The straightforward pattern plan: each of the 64 steps scores all 16
// palette entries with ColorCompare. The fast path in pattern/pattern_plan.cpp
// must return exactly this plan for every colour.
#pragma once

#include <cstdint>

#include "pattern_plan.h"

namespace pattern_plan_reference {

uint32_t NearestPaletteEntry(int r, int g, int b);

pattern_plan::PatternPlan DeviseBestMixingPlan(uint32_t colour);

}  // namespace pattern_plan_reference
