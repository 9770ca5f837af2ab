#include "pair_penalty.h"

namespace pair_penalty {

using plain_rgb::ColorCompare;

// A blend of far-apart colours shows as visible grain, so it has to come
// clearly nearer than a blend of close colours to win. The penalty is the
// same at every ratio of the pair.
double EvaluateMixingError(int r, int g, int b, int r0, int g0, int b0, int r1, int g1, int b1,
                           int r2, int g2, int b2, double) {
    return ColorCompare(r, g, b, r0, g0, b0) + ColorCompare(r1, g1, b1, r2, g2, b2) * 0.1;
}

MixingPlan DeviseBestMixingPlan(uint32_t colour) {
    return SearchEveryMix(colour, EvaluateMixingError);
}

}  // namespace pair_penalty
