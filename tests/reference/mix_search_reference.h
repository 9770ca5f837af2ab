// The straightforward two-colour mix search by plain RGB distance: every one
// of the 7,696 candidates scored in loop order. The fast path in
// two_colour/mix_search.cpp must return exactly this plan for every colour.
#pragma once

#include "mixing_plan.h"

namespace mix_search_reference {

MixingPlan DeviseBestMixingPlan(uint32_t colour);

}  // namespace mix_search_reference
