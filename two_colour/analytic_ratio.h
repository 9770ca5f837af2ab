// One mix per pair of palette colours, its ratio computed by projecting the
// source colour onto the pair, scored like the ratio-weighted pair penalty.
#pragma once

#include "mixing_plan.h"

namespace analytic_ratio {

// The source's position along c1..c2 summed over the channels in which the
// two colours differ: sum / weights is the ratio index before clamping.
struct Projection {
    int sum;      // per channel (source - c1) * 64 * weight / (c2 - c1), each truncated
    int weights;  // luma weights 299, 587, 114 of the channels that took part
};

// c1 and c2 are packed colours that differ.
Projection ProjectOntoPair(int r, int g, int b, uint32_t c1, uint32_t c2);

// The one candidate of the pair (i, j): ratio index t in 0..63 (32 when the
// two colours are the same), the mixed colour and its error.
struct PairMix {
    int t;
    uint32_t mixed;  // 0xRRGGBB
    double error;
};

PairMix MixPair(int r, int g, int b, uint32_t i, uint32_t j);

MixingPlan DeviseBestMixingPlan(uint32_t colour);

}  // namespace analytic_ratio
