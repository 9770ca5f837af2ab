#include "tile_patterns_reference.h"

#include "analytic_ratio.h"
#include "tile_patterns.h"

namespace tile_patterns_reference {

using tile_patterns::EvaluateTileError;
using tile_patterns::kTileRatio;

// Every pair i <= j in that order; within a pair first its mix, then (for
// i < j) the tiles with k ascending. Only a strictly smaller error replaces
// the best, so of equal errors the first candidate met wins.
MixingPlan DeviseBestMixingPlan(uint32_t colour) {
    const int r = Red(colour), g = Green(colour), b = Blue(colour);
    MixingPlan plan = {{0, 0, 0, 0}, 0.5};
    double least_error = 1e99;
    for (uint32_t i = 0; i < 16; ++i) {
        for (uint32_t j = i; j < 16; ++j) {
            const analytic_ratio::PairMix mix = analytic_ratio::MixPair(r, g, b, i, j);
            if (mix.error < least_error) {
                least_error = mix.error;
                plan = {{i, j}, mix.t / 64.0};
            }
            if (i == j) continue;
            for (uint32_t k = 0; k < 16; ++k) {
                if (k == i || k == j) continue;
                const double error = EvaluateTileError(r, g, b, i, j, k);
                if (error < least_error) {
                    least_error = error;
                    plan = {{k, i, j, k}, kTileRatio};
                }
            }
        }
    }
    return plan;
}

}  // namespace tile_patterns_reference
