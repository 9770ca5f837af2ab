#include "analytic_ratio.h"

#include <algorithm>

#include "weighted_pair_penalty.h"

namespace analytic_ratio {

using weighted_pair_penalty::EvaluateMixingError;

// Multiplying before dividing keeps the 64ths of every channel; each term is
// truncated on its own, which is part of the result. A channel the pair
// agrees on says nothing about the ratio, so it adds neither term nor weight.
static void AddChannel(int source, int from, int to, int weight, Projection* projection) {
    if (to == from) return;
    projection->sum += (source - from) * (weight * 64) / (to - from);
    projection->weights += weight;
}

Projection ProjectOntoPair(int r, int g, int b, uint32_t c1, uint32_t c2) {
    Projection projection = {0, 0};
    AddChannel(r, Red(c1), Red(c2), 299, &projection);
    AddChannel(g, Green(c1), Green(c2), 587, &projection);
    AddChannel(b, Blue(c1), Blue(c2), 114, &projection);
    return projection;
}

PairMix MixPair(int r, int g, int b, uint32_t i, uint32_t j) {
    const uint32_t c1 = pal[i], c2 = pal[j];
    int t = 32;  // a colour with itself: any ratio shows the same colour
    if (c1 != c2) {
        const Projection projection = ProjectOntoPair(r, g, b, c1, c2);
        t = std::clamp(projection.sum / projection.weights, 0, 63);
    }
    const int r1 = Red(c1), g1 = Green(c1), b1 = Blue(c1);
    const int r2 = Red(c2), g2 = Green(c2), b2 = Blue(c2);
    const int r0 = MixChannel(r1, r2, t), g0 = MixChannel(g1, g2, t), b0 = MixChannel(b1, b2, t);
    const double error =
        EvaluateMixingError(r, g, b, r0, g0, b0, r1, g1, b1, r2, g2, b2, t / 64.0);
    return {t, static_cast<uint32_t>(r0 << 16 | g0 << 8 | b0), error};
}

// Every pair i <= j once, in that order; only a strictly smaller error
// replaces the best, so of equal errors the first pair met wins.
MixingPlan DeviseBestMixingPlan(uint32_t colour) {
    const int r = Red(colour), g = Green(colour), b = Blue(colour);
    MixingPlan plan = {{0, 0}, 0.5};
    double least_error = 1e99;
    for (uint32_t i = 0; i < 16; ++i) {
        for (uint32_t j = i; j < 16; ++j) {
            const PairMix mix = MixPair(r, g, b, i, j);
            if (mix.error < least_error) {
                least_error = mix.error;
                plan = {{i, j}, mix.t / 64.0};
            }
        }
    }
    return plan;
}

}  // namespace analytic_ratio
