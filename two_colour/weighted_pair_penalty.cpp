#include "weighted_pair_penalty.h"

#include "penalised_mixes.h"

namespace weighted_pair_penalty {

using luma_weighted::ColorCompare;

double EvaluateMixingError(int r, int g, int b, int r0, int g0, int b0, int r1, int g1, int b1,
                           int r2, int g2, int b2, double ratio) {
    double mix_distance = ColorCompare(r, g, b, r0, g0, b0);
    double pair_distance = ColorCompare(r1, g1, b1, r2, g2, b2);
    return mix_distance + RatioWeightedPenalty(pair_distance, ratio);
}

double PairPenalty(const Palette& palette, uint32_t i, uint32_t j, int k) {
    const uint32_t c1 = palette.colours[i], c2 = palette.colours[j];
    return RatioWeightedPenalty(
        ColorCompare(Red(c1), Green(c1), Blue(c1), Red(c2), Green(c2), Blue(c2)), k / 64.0);
}

// The loop over every candidate scored with EvaluateMixingError, whose
// error is fl(ColorCompare + penalty) from the same terms, quotients and
// penalty.
MixingPlan DeviseBestMixingPlan(uint32_t colour, const Palette& palette) {
    return PenalisedSearch<LumaWeightedDistance, PairPenalty>::Devise(colour, palette);
}

const Strategy strategy = StrategyOf<MixingPlan, DeviseBestMixingPlan, PickMixColour, FillMixCells>();

}  // namespace weighted_pair_penalty
