#include "mix_search_reference.h"

#include "mix_search.h"

namespace mix_search_reference {

MixingPlan DeviseBestMixingPlan(uint32_t colour) {
    return SearchEveryMix(colour, mix_search::EvaluateMixingError);
}

}  // namespace mix_search_reference
