// The straightforward search over mixes and tiles: every pair's mix and
// every tile scored in loop order. The fast path in
// two_colour/tile_patterns.cpp must return exactly this plan for every
// colour.
#pragma once

#include "mixing_plan.h"

namespace tile_patterns_reference {

MixingPlan DeviseBestMixingPlan(uint32_t colour);

}  // namespace tile_patterns_reference
