#include "mix_search.h"

namespace mix_search {

using plain_rgb::ColorCompare;

// Only the mixed colour counts; how far apart the pair is does not.
double EvaluateMixingError(int r, int g, int b, int r0, int g0, int b0, int, int, int, int, int,
                           int, double) {
    return ColorCompare(r, g, b, r0, g0, b0);
}

MixingPlan DeviseBestMixingPlan(uint32_t colour) {
    return SearchEveryMix(colour, EvaluateMixingError);
}

}  // namespace mix_search
