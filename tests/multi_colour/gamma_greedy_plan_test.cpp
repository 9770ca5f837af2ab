#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "gamma_greedy_plan.h"
#include "plan_runs.h"
#include "test_palettes.h"

namespace {

TEST(GammaGreedyPlan, PlansForReferenceColours) {
    const PlanCase cases[] = {
        {0x000000, {{0, 16}}},
        {0xFFFFFF, {{15, 16}}},
        {0xFF0000, {{7, 16}}},
        {0x808080, {{9, 1}, {6, 7}, {12, 8}}},
        // The pass at plan size 11 appends all 8 copies it chose.
        {0xFFFFCC, {{14, 1}, {15, 18}}},
        // The pass at plan size 15 appends 8: the longest plan there is.
        {0xAFDC0B, {{9, 1}, {10, 22}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gamma_greedy_plan::DeviseBestMixingPlan(c.colour, 16, DefaultPalette()), Expand(c.runs))
            << std::hex << c.colour;
}

// In a 19-entry plan the single darkest entry takes thresholds 0..3 only.
TEST(GammaGreedyPlan, ThresholdIndexesTheWholeLongerPlan) {
    const PlanList plan = gamma_greedy_plan::DeviseBestMixingPlan(0xFFFFCC, 16, DefaultPalette());
    ASSERT_EQ(plan.size(), 19u);
    for (unsigned t = 0; t < 64; ++t) EXPECT_EQ(SelectPlanEntry(plan, t), t < 4 ? 14u : 15u) << t;
}

// On every palette: at least `length` entries, never more than a pass can
// add past it, sorted by luma, equal lumas by index (the greys mix colours
// of one luma on the equal-luma palette).
TEST(GammaGreedyPlan, LengthIsOnlyALowerBound) {
    EXPECT_TRUE(gamma_greedy_plan::DeviseBestMixingPlan(0x808080, 0, DefaultPalette()).empty());
    std::vector<std::pair<const char*, const Palette*>> palettes = {{"fixed", &DefaultPalette()}};
    palettes.insert(palettes.end(), TestPalettes().begin(), TestPalettes().end());
    for (const auto& [name, palette] : palettes) {
        for (uint32_t colour : {0x1E7D7Bu, 0x808080u, 0x8A7F80u, 0x606060u}) {
            for (uint64_t length : {1, 2, 5, 16, 40}) {
                SCOPED_TRACE(testing::Message() << name << " " << std::hex << colour << std::dec << " " << length);
                const PlanList plan = gamma_greedy_plan::DeviseBestMixingPlan(colour, length, *palette);
                EXPECT_GE(plan.size(), length);
                EXPECT_LT(plan.size(), 2 * length) << "a pass never more than doubles the plan";
                EXPECT_TRUE(std::is_sorted(plan.begin(), plan.end(), [&](uint32_t a, uint32_t b) {
                    return PaletteCompareLuma(*palette, a, b);
                }));
            }
        }
    }
}

}  // namespace
