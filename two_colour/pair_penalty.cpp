#include "pair_penalty.h"

#include "penalised_mixes.h"

namespace pair_penalty {

using plain_rgb::ColorCompare;

// A blend of far-apart colours shows as visible grain, so it has to come
// clearly nearer than a blend of close colours to win. The penalty is the
// same at every ratio of the pair.
double EvaluateMixingError(int r, int g, int b, int r0, int g0, int b0, int r1, int g1, int b1,
                           int r2, int g2, int b2, double) {
    return ColorCompare(r, g, b, r0, g0, b0) + ColorCompare(r1, g1, b1, r2, g2, b2) * 0.1;
}

double PairPenalty(const Palette& palette, uint32_t i, uint32_t j, int) {
    const uint32_t c1 = palette.colours[i], c2 = palette.colours[j];
    return ColorCompare(Red(c1), Green(c1), Blue(c1), Red(c2), Green(c2), Blue(c2)) * 0.1;
}

// The loop over every candidate scored with EvaluateMixingError, whose
// error is fl(ColorCompare + penalty) from the same terms and penalty.
MixingPlan DeviseBestMixingPlan(uint32_t colour, const Palette& palette) {
    return PenalisedSearch<PlainRgbDistance, PairPenalty>::Devise(colour, palette);
}

const Strategy strategy = StrategyOf<MixingPlan, DeviseBestMixingPlan, PickMixColour, FillMixCells>();

}  // namespace pair_penalty
