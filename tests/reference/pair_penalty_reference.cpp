#include "pair_penalty_reference.h"

#include "pair_penalty.h"

namespace pair_penalty_reference {

MixingPlan DeviseBestMixingPlan(uint32_t colour) {
    return SearchEveryMix(colour, pair_penalty::EvaluateMixingError);
}

}  // namespace pair_penalty_reference
