// The analytic-ratio mixes, and beside them every 2x2 tile that shows a third
// colour twice and a pair of different colours once each.
#pragma once

#include "strategy.h"

#include "mixing_plan.h"

namespace tile_patterns {

// The ratio of a tile plan, whose colours hold the tile row by row {k, i, j, k};
// no mix reaches it, its largest ratio being 63/64.
constexpr double kTileRatio = 4.0;

// Error of the tile showing the palette's colour k twice and colours i and
// j once each.
double EvaluateTileError(int r, int g, int b, const Palette& palette, uint32_t i, uint32_t j,
                         uint32_t k);

// The plan of the search over every mix and tile, found by a search that
// skips the candidates that cannot win.
MixingPlan DeviseBestMixingPlan(uint32_t colour, const Palette& palette);

// A tile plan is placed by the pixel's parity, anchored at the image's top
// left; a mix is selected by the threshold as in the other two-colour programs.
uint32_t SelectTileOrMixColour(const MixingPlan& plan, double threshold, unsigned x, unsigned y);

// The program's pixel hook, as the driver and the library run it.
extern const Strategy strategy;

}  // namespace tile_patterns
