#include "mix_search.h"

#include "penalised_mixes.h"

namespace mix_search {

// No penalty: the error is the distance alone.
MixingPlan DeviseBestMixingPlan(uint32_t colour, const Palette& palette) {
    return PenalisedSearch<PlainRgbDistance, nullptr>::Devise(colour, palette);
}

const Strategy strategy = StrategyOf<MixingPlan, DeviseBestMixingPlan, PickMixColour, FillMixCells>();

}  // namespace mix_search
