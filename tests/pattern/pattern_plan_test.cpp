#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "pattern_plan.h"

namespace {

using pattern_plan::AttemptChannel;
using pattern_plan::DeviseBestMixingPlan;
using pattern_plan::NearestPaletteEntry;
using pattern_plan::PatternPlan;

struct Run {
    uint32_t entry;
    unsigned count;
};

PatternPlan Expand(const std::vector<Run>& runs) {
    PatternPlan plan{};
    unsigned at = 0;
    for (const auto& run : runs)
        for (unsigned n = 0; n < run.count && at < plan.size(); ++n) plan[at++] = run.entry;
    EXPECT_EQ(at, plan.size()) << "runs must add up to 64";
    return plan;
}

struct PlanCase {
    uint32_t colour;
    std::vector<Run> runs;  // in plan order, darkest first
};

TEST(PatternPlan, PlansForReferenceColours) {
    const PlanCase cases[] = {
        // The shortfall keeps growing, but the clamped attempt stays black or white.
        {0x000000, {{0, 64}}},
        {0xFFFFFF, {{15, 64}}},
        // The channel-wise mean of entries 11 and 12; 12 has the lower luma
        // though its index is higher.
        {0xA99A91, {{12, 32}, {11, 32}}},
        {0x808080, {{6, 23}, {12, 41}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviseBestMixingPlan(c.colour, DefaultPalette()), Expand(c.runs)) << std::hex << c.colour;
}

// Distance 0 only to itself, so the shortfall never leaves 0.
TEST(PatternPlan, PaletteColourFillsTheWholePlan) {
    for (uint32_t p = 0; p < 16; ++p)
        EXPECT_EQ(DeviseBestMixingPlan(pal[p], DefaultPalette()), Expand({{p, 64}})) << "entry " << p;
}

struct AttemptCase {
    int source;
    int32_t accumulator;
    int expected;
};

TEST(PatternPlan, AttemptTruncatesTowardZeroAndClamps) {
    const AttemptCase cases[] = {
        {128, 22, 129},    // 129.98: truncated, not rounded
        {128, -20, 126},   // 126.2: the sum truncates, not the offset alone (127)
        {128, -43, 124},   // 124.13
        {255, -12, 253},   // 253.92
        {0, 11, 0},        // 0.99
        {0, 12, 1},        // 1.08
        {0, -1, 0},        // -0.09 truncates to 0
        {0, -11, 0},       // -0.99
        {0, -12, 0},       // -1.08 -> -1, clamped
        {10, -16320, 0},   // the largest shortfall the 64 steps can leave
        {255, 11, 255},    // 255.99 truncates
        {255, 12, 255},    // 256.08 -> 256, clamped
        {200, 16320, 255},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AttemptChannel(c.source, c.accumulator), c.expected)
            << c.source << " + 0.09 * " << c.accumulator;
}

struct StepCase {
    int32_t accumulator[3];
    int attempt[3];
    uint32_t entry;
};

// The first steps for mid grey. Entry 12 falls short of grey by
// (22, -20, -43) each time it is taken, steps 0 to 3, until the pushed
// attempt reaches entry 6 at step 4.
TEST(PatternPlan, FirstStepsForMidGrey) {
    const StepCase steps[] = {
        {{0, 0, 0}, {128, 128, 128}, 12},
        {{22, -20, -43}, {129, 126, 124}, 12},
        {{44, -40, -86}, {131, 124, 120}, 12},
        {{66, -60, -129}, {133, 122, 116}, 12},
        {{88, -80, -172}, {135, 120, 112}, 6},
    };
    for (unsigned step = 0; step < std::size(steps); ++step) {
        const StepCase& s = steps[step];
        int attempt[3];
        for (int ch = 0; ch < 3; ++ch) attempt[ch] = AttemptChannel(128, s.accumulator[ch]);
        EXPECT_EQ(std::vector<int>(attempt, attempt + 3), std::vector<int>(s.attempt, s.attempt + 3))
            << "step " << step;
        EXPECT_EQ(NearestPaletteEntry(attempt[0], attempt[1], attempt[2], DefaultPalette()), s.entry) << "step " << step;
    }
}

// (83, 60, 23) is the one colour of the 8-bit cube at exactly equal distance
// from two nearest entries, 3 and 5; the lower index must stay.
TEST(PatternPlan, EqualDistanceKeepsTheLowerIndex) {
    EXPECT_EQ(luma_weighted::ColorCompare(Red(pal[3]), Green(pal[3]), Blue(pal[3]), 83, 60, 23),
              luma_weighted::ColorCompare(Red(pal[5]), Green(pal[5]), Blue(pal[5]), 83, 60, 23));
    for (Kernel kernel : {Kernel::kPortable, WidestKernel()})
        EXPECT_EQ(NearestPaletteEntry(83, 60, 23, DefaultPalette(), kernel), 3u);
}

}  // namespace
