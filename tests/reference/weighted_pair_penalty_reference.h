// The straightforward mix search with ratio-weighted pair penalty: every one
// of the 7,696 candidates scored in loop order. The fast path in
// two_colour/weighted_pair_penalty.cpp must return exactly this plan for
// every colour.
#pragma once

#include "mixing_plan.h"

namespace weighted_pair_penalty_reference {

MixingPlan DeviseBestMixingPlan(uint32_t colour);

}  // namespace weighted_pair_penalty_reference
