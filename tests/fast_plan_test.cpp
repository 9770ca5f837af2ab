// Every registered fast plan strategy against its straightforward reference.
#include <cstdio>
#include <ostream>

#include <gtest/gtest.h>

#include "plan_equivalence.h"

// Names the pair by its program in test names and messages.
void PrintTo(const PlanPair& pair, std::ostream* out) { *out << pair.program; }

namespace {

std::string Hex(uint32_t colour) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", colour);
    return text;
}

class FastPlan : public testing::TestWithParam<PlanPair> {};

TEST_P(FastPlan, MatchesItsReferenceOnSampleColours) {
    const PlanPair& pair = GetParam();
    const std::vector<uint32_t> differing = ColoursWherePlansDiffer(pair, EquivalenceColours());
    for (size_t n = 0; n < differing.size() && n < 10; ++n)
        ADD_FAILURE() << Hex(differing[n]) << ": " << pair.describe(differing[n]);
    EXPECT_TRUE(differing.empty()) << differing.size() << " sample colours differ";
}

INSTANTIATE_TEST_SUITE_P(Programs, FastPlan, testing::ValuesIn(PlanPairs()),
                         [](const testing::TestParamInfo<PlanPair>& info) {
                             return std::string(info.param.program);
                         });

// The comparison must be able to fail: a fast path wrong for one colour is
// caught at that colour and no other.
MixingPlan Reference(uint32_t colour) { return {{colour & 15, 3}, 0.25}; }
MixingPlan WrongAtOneColour(uint32_t colour) {
    MixingPlan plan = Reference(colour);
    if (colour == 0x808080) plan.ratio = 0.5;
    return plan;
}
MixingPlan SwapsColours(uint32_t colour) {
    MixingPlan plan = Reference(colour);
    if (colour == 0x000000) std::swap(plan.colors[0], plan.colors[1]);
    return plan;
}

TEST(PlanEquivalence, FindsExactlyTheDifferingColours) {
    const std::vector<uint32_t> colours = EquivalenceColours();
    EXPECT_EQ(ColoursWherePlansDiffer(MakePlanPair<WrongAtOneColour, Reference>("ratio"), colours),
              std::vector<uint32_t>{0x808080});
    EXPECT_EQ(ColoursWherePlansDiffer(MakePlanPair<SwapsColours, Reference>("pair"), colours),
              std::vector<uint32_t>{0x000000});
    EXPECT_TRUE(ColoursWherePlansDiffer(MakePlanPair<Reference, Reference>("same"), colours).empty());
}

TEST(PlanEquivalence, SampleCoversPaletteNeighboursGreysAndCube) {
    const std::vector<uint32_t> colours = EquivalenceColours();
    const uint32_t expected[] = {0x080000, 0x060000, 0x0A0202, 0xFEFCE4, 0x000000, 0x7F7F7F,
                                 0xFFFFFF, 0x0F1E2D, 0xFF00F0};
    for (uint32_t colour : expected) {
        EXPECT_NE(std::find(colours.begin(), colours.end(), colour), colours.end()) << Hex(colour);
    }
    EXPECT_GT(colours.size(), 45000u);
    EXPECT_EQ(colours, EquivalenceColours());  // deterministic
}

}  // namespace
