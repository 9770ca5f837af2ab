#include "weighted_pair_penalty.h"

#include <cmath>

namespace weighted_pair_penalty {

using luma_weighted::ColorCompare;

// An even mix spreads its two colours finest, so it pays half the pair
// penalty; a mix dominated by one colour pays nearly all of it. The weight is
// the dominant colour's share, exact for every k/64 and equal for k and 64 - k.
double EvaluateMixingError(int r, int g, int b, int r0, int g0, int b0, int r1, int g1, int b1,
                           int r2, int g2, int b2, double ratio) {
    double mix_distance = ColorCompare(r, g, b, r0, g0, b0);
    double pair_distance = ColorCompare(r1, g1, b1, r2, g2, b2);
    double weight = 0.5 + std::fabs(ratio - 0.5);
    return mix_distance + weight * (0.1 * pair_distance);
}

MixingPlan DeviseBestMixingPlan(uint32_t colour) {
    return SearchEveryMix(colour, EvaluateMixingError);
}

}  // namespace weighted_pair_penalty
