#include <gtest/gtest.h>

#include "plan_cases.h"
#include "tile_patterns.h"

namespace {

using tile_patterns::kTileRatio;
using tile_patterns::SelectTileOrMixColour;

// Where no tile wins, the plan is the analytic-ratio mix.
TEST(TilePatterns, MixPlansForReferenceColours) {
    std::vector<PairCase> cases = {
        {0x000000, 0, 0, 0.5},
        {0xFFFFFF, 15, 15, 0.5},
        {0x808080, 6, 12, 34 / 64.0},
    };
    // Every tile pays a positive penalty, its i and j being different.
    for (const auto& c : PaletteCases(0.5)) cases.push_back(c);
    ExpectPlans(tile_patterns::DeviseBestMixingPlan, cases);
}

TEST(TilePatterns, TilePlanHoldsTheTileRowByRow) {
    const MixingPlan plan = tile_patterns::DeviseBestMixingPlan(0x123456, DefaultPalette());
    const uint32_t expected[4] = {8, 1, 4, 8};
    for (int n = 0; n < 4; ++n) EXPECT_EQ(plan.colours[n], expected[n]) << n;
    EXPECT_EQ(plan.ratio, kTileRatio);
}

// Colours 1, 4 and 8 tile to the average (38, 49, 67), where the distance to
// the source vanishes; the midpoint of 1 and 4 is (33, 46, 10).
TEST(TilePatterns, TileErrorIsDistancePlusTwoPenalties) {
    using luma_weighted::ColorCompare;
    const double pair = ColorCompare(32, 26, 11, 35, 67, 9);
    const double third = ColorCompare(33, 46, 10, 43, 52, 124);
    EXPECT_EQ(tile_patterns::EvaluateTileError(38, 49, 67, DefaultPalette(), 1, 4, 8),
              pair * 0.025 + third * 0.025);
    EXPECT_EQ(tile_patterns::EvaluateTileError(38, 49, 68, DefaultPalette(), 1, 4, 8),
              (ColorCompare(38, 49, 68, 38, 49, 67) + pair * 0.025) + third * 0.025);
}

TEST(TilePatterns, SelectionPlacesATileByParityAndAMixByThreshold) {
    const MixingPlan tile = {{8, 1, 4, 8}, kTileRatio};
    // A mix never reads the tile entries, whatever they hold.
    const MixingPlan mix = {{6, 12, 3, 3}, 34 / 64.0};
    for (unsigned y = 0; y < 16; ++y) {
        for (unsigned x = 0; x < 16; ++x) {
            const double threshold = ThresholdFraction(x, y);
            const uint32_t tiled = y % 2 == 0 ? (x % 2 == 0 ? 8 : 1) : (x % 2 == 0 ? 4 : 8);
            EXPECT_EQ(SelectTileOrMixColour(tile, threshold, x, y), tiled) << x << "," << y;
            EXPECT_EQ(SelectTileOrMixColour(mix, threshold, x, y),
                      ThresholdInteger(x, y) < 34 ? 12u : 6u)
                << x << "," << y;
        }
    }
}

}  // namespace
