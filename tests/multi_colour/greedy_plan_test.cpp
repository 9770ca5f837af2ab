#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "colour_model.h"
#include "greedy_plan.h"
#include "plan_list.h"
#include "plan_runs.h"

namespace {

TEST(GreedyPlan, PlansForReferenceColours) {
    const PlanCase cases[] = {
        {0x5D4F1E, {{5, 16}}},           // a palette colour is its own plan
        {0x000000, {{0, 16}}},
        {0xFFFFFF, {{15, 16}}},
        {0xA99A91, {{12, 8}, {11, 8}}},  // the mean of entries 11 and 12
        {0x808080, {{6, 6}, {12, 10}}},
        // The last pass chooses 8 more copies of entry 15 at plan size 11;
        // only 5 fit.
        {0xFFFFCC, {{14, 1}, {15, 15}}},
    };
    for (const auto& c : cases) {
        greedy_plan::Plan plan = greedy_plan::DeviseBestMixingPlan(c.colour, DefaultPalette());
        EXPECT_EQ(std::vector<uint32_t>(plan.begin(), plan.end()), Expand(c.runs))
            << std::hex << c.colour;
    }
}

TEST(GreedyPlan, EveryPaletteColourIsItsOwnPlan) {
    for (uint32_t p = 0; p < 16; ++p) {
        greedy_plan::Plan plan = greedy_plan::DeviseBestMixingPlan(pal[p], DefaultPalette());
        EXPECT_EQ(std::count(plan.begin(), plan.end(), p), 16) << "entry " << p;
    }
}

// Four thresholds per entry: 0..31 show entry 12, 32..63 entry 11.
TEST(GreedyPlan, ThresholdPicksFromDarkToLight) {
    const greedy_plan::Plan plan = greedy_plan::DeviseBestMixingPlan(0xA99A91, DefaultPalette());
    for (unsigned t = 0; t < 64; ++t) EXPECT_EQ(SelectPlanEntry(plan, t), t < 32 ? 12u : 11u) << t;
    greedy_plan::Plan ramp;
    for (uint32_t i = 0; i < 16; ++i) ramp[i] = i;
    for (unsigned t = 0; t < 64; ++t) EXPECT_EQ(SelectPlanEntry(ramp, t), t / 4) << t;
}

// The multiply-and-shift quotient, at every sum a trial can form: at most
// 255 per copy, over any divisor a build reaches.
TEST(GreedyPlan, ChannelSumQuotientIsExact) {
    for (uint32_t divisor = 1; divisor <= 23; ++divisor) {
        for (uint32_t sum = 0; sum <= 23 * 255; ++sum)
            ASSERT_EQ(greedy_plan::DivideChannelSum(sum, divisor), sum / divisor) << sum << " / " << divisor;
    }
}

}  // namespace
