#include "analytic_ratio_reference.h"

#include "analytic_ratio.h"

namespace analytic_ratio_reference {

using analytic_ratio::MixPair;
using analytic_ratio::PairMix;

// Every pair i <= j once, in that order; only a strictly smaller error
// replaces the best, so of equal errors the first pair met wins.
MixingPlan DeviseBestMixingPlan(uint32_t colour) {
    const int r = Red(colour), g = Green(colour), b = Blue(colour);
    MixingPlan plan = {{0, 0}, 0.5};
    double least_error = 1e99;
    for (uint32_t i = 0; i < 16; ++i) {
        for (uint32_t j = i; j < 16; ++j) {
            const PairMix mix = MixPair(r, g, b, i, j);
            if (mix.error < least_error) {
                least_error = mix.error;
                plan = {{i, j}, mix.t / 64.0};
            }
        }
    }
    return plan;
}

}  // namespace analytic_ratio_reference
