// Nearest mix of two palette colours by luma-weighted distance, with a pair
// penalty scaled by the share of the mix's dominant colour. Its error
// function also scores the candidates of the analytic-ratio and tile-pattern
// programs.
#pragma once

#include "mixing_plan.h"

namespace weighted_pair_penalty {

double EvaluateMixingError(int r, int g, int b, int r0, int g0, int b0, int r1, int g1, int b1,
                           int r2, int g2, int b2, double ratio);

MixingPlan DeviseBestMixingPlan(uint32_t colour);

}  // namespace weighted_pair_penalty
