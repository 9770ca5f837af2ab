#include "weighted_pair_penalty_reference.h"

#include "weighted_pair_penalty.h"

namespace weighted_pair_penalty_reference {

MixingPlan DeviseBestMixingPlan(uint32_t colour) {
    return SearchEveryMix(colour, weighted_pair_penalty::EvaluateMixingError);
}

}  // namespace weighted_pair_penalty_reference
