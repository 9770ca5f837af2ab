// The straightforward analytic-ratio search: every pair's mix scored with
// MixPair in loop order. The fast path in two_colour/analytic_ratio.cpp must
// return exactly this plan for every colour.
#pragma once

#include "mixing_plan.h"

namespace analytic_ratio_reference {

MixingPlan DeviseBestMixingPlan(uint32_t colour);

}  // namespace analytic_ratio_reference
