// What the two-colour programs share: the plan record, the mixed candidate
// colour, the error signature and the threshold selection.
#pragma once

#include <cmath>
#include <cstdint>

#include "colour_model.h"

// A mix of colors[0] and colors[1]. Only the program that also knows 2x2 tile
// patterns fills all four entries, marking such a plan with a ratio no mix
// reaches; the other programs never read colors[2] and colors[3].
struct MixingPlan {
    uint32_t colors[4];
    double ratio;  // share of colors[1], k/64
};

// One channel of c1 mixed with c2 at k/64. The offset truncates toward zero,
// so it never overshoots the exact share whichever way the channel runs.
constexpr int MixChannel(int c1, int c2, int k) { return c1 + (c2 - c1) * k / 64; }

// Signature shared by the five programs' error functions: source colour,
// candidate colour, the pair's first and second palette colour, k/64.
using MixingErrorFn = double (*)(int r, int g, int b, int r0, int g0, int b0, int r1, int g1,
                                 int b1, int r2, int g2, int b2, double ratio);

// The second colour where the plan's share exceeds the pixel's threshold,
// the first elsewhere; strict, so a ratio of 0 never shows colors[1].
inline uint32_t SelectMixColour(const MixingPlan& plan, double threshold) {
    return plan.ratio > threshold ? plan.colors[1] : plan.colors[0];
}

// The pick at (x, y) of the 8x8 matrix, as the row loop asks for it.
inline unsigned PickMixColour(const MixingPlan& plan, unsigned x, unsigned y) {
    return SelectMixColour(plan, ThresholdFraction(x, y));
}

// All 64 picks at once, cells[(y % 8) * 8 + x % 8]: ratio > m / 64 exactly
// when m < ceil(64 * ratio), as multiplying by 64 is exact.
inline void FillMixCells(const MixingPlan& plan, uint8_t cells[64]) {
    const double scaled = std::ceil(plan.ratio * 64);
    const int shown = scaled < 0 ? 0 : scaled > 64 ? 64 : static_cast<int>(scaled);
    const uint8_t first = static_cast<uint8_t>(plan.colors[0]), second = static_cast<uint8_t>(plan.colors[1]);
    for (unsigned cell = 0; cell < 64; ++cell) cells[cell] = map[cell / 8][cell % 8] < shown ? second : first;
}
