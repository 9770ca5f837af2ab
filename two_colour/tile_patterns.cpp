#include "tile_patterns.h"

#include "analytic_ratio.h"

namespace tile_patterns {

using luma_weighted::ColorCompare;

// A tile pays, like a mix, for the spread of its colours: a small share of
// how far apart i and j are, and the same share of how far k lies from their
// midpoint. Channels are 0..255, so the shifts are exact floor divisions.
double EvaluateTileError(int r, int g, int b, uint32_t i, uint32_t j, uint32_t k) {
    const uint32_t ci = pal[i], cj = pal[j], ck = pal[k];
    const int ri = Red(ci), gi = Green(ci), bi = Blue(ci);
    const int rj = Red(cj), gj = Green(cj), bj = Blue(cj);
    const int rk = Red(ck), gk = Green(ck), bk = Blue(ck);
    const int r0 = (ri + rj + 2 * rk) >> 2, g0 = (gi + gj + 2 * gk) >> 2,
              b0 = (bi + bj + 2 * bk) >> 2;
    const int rm = (ri + rj) >> 1, gm = (gi + gj) >> 1, bm = (bi + bj) >> 1;
    return (ColorCompare(r, g, b, r0, g0, b0) + ColorCompare(ri, gi, bi, rj, gj, bj) * 0.025) +
           ColorCompare(rm, gm, bm, rk, gk, bk) * 0.025;
}

// Every pair i <= j in that order; within a pair first its mix, then (for
// i < j) the tiles with k ascending. Only a strictly smaller error replaces
// the best, so of equal errors the first candidate met wins.
MixingPlan DeviseBestMixingPlan(uint32_t colour) {
    const int r = Red(colour), g = Green(colour), b = Blue(colour);
    MixingPlan plan = {{0, 0, 0, 0}, 0.5};
    double least_error = 1e99;
    for (uint32_t i = 0; i < 16; ++i) {
        for (uint32_t j = i; j < 16; ++j) {
            const analytic_ratio::PairMix mix = analytic_ratio::MixPair(r, g, b, i, j);
            if (mix.error < least_error) {
                least_error = mix.error;
                plan = {{i, j}, mix.t / 64.0};
            }
            if (i == j) continue;
            for (uint32_t k = 0; k < 16; ++k) {
                if (k == i || k == j) continue;
                const double error = EvaluateTileError(r, g, b, i, j, k);
                if (error < least_error) {
                    least_error = error;
                    plan = {{k, i, j, k}, kTileRatio};
                }
            }
        }
    }
    return plan;
}

uint32_t SelectTileOrMixColour(const MixingPlan& plan, double threshold, unsigned x, unsigned y) {
    if (plan.ratio == kTileRatio) return plan.colors[(y & 1) * 2 + (x & 1)];
    return SelectMixColour(plan, threshold);
}

}  // namespace tile_patterns
