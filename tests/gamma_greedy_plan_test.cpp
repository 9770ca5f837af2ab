#include <gtest/gtest.h>

#include "gamma_greedy_plan.h"
#include "plan_runs.h"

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
        EXPECT_EQ(gamma_greedy_plan::DeviseBestMixingPlan(c.colour, 16), Expand(c.runs))
            << std::hex << c.colour;
}

// In a 19-entry plan the single darkest entry takes thresholds 0..3 only.
TEST(GammaGreedyPlan, ThresholdIndexesTheWholeLongerPlan) {
    const PlanList plan = gamma_greedy_plan::DeviseBestMixingPlan(0xFFFFCC, 16);
    ASSERT_EQ(plan.size(), 19u);
    for (unsigned t = 0; t < 64; ++t) EXPECT_EQ(SelectPlanEntry(plan, t), t < 4 ? 14u : 15u) << t;
}

TEST(GammaGreedyPlan, LengthIsOnlyALowerBound) {
    EXPECT_TRUE(gamma_greedy_plan::DeviseBestMixingPlan(0x808080, 0).empty());
    for (uint64_t length : {1, 2, 5, 16, 40}) {
        const PlanList plan = gamma_greedy_plan::DeviseBestMixingPlan(0x1E7D7B, length);
        EXPECT_GE(plan.size(), length);
        EXPECT_LT(plan.size(), 2 * length) << "a pass never more than doubles the plan";
    }
}

}  // namespace
