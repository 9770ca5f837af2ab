#include "mix_search.h"

#include "penalised_mixes.h"

namespace mix_search {

// No penalty: the error is the distance alone.
MixingPlan DeviseBestMixingPlan(uint32_t colour, const Palette& palette) {
    return PenalisedSearch<PlainRgbDistance, nullptr>::Devise(colour, palette);
}

static unsigned DitherPixel(uint32_t colour, unsigned x, unsigned y, const Palette& palette) {
    return SelectMixColour(DeviseBestMixingPlan(colour, palette), ThresholdFraction(x, y));
}

const Strategy strategy = {DitherPixel};

}  // namespace mix_search
