// The straightforward mix search with pair penalty: every one of the 7,696
// candidates scored in loop order. The fast path in two_colour/pair_penalty.cpp
// must return exactly this plan for every colour.
#pragma once

#include "mixing_plan.h"

namespace pair_penalty_reference {

MixingPlan DeviseBestMixingPlan(uint32_t colour);

}  // namespace pair_penalty_reference
