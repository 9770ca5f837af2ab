#include <gtest/gtest.h>

#include "plan_cases.h"
#include "weighted_pair_penalty.h"

namespace {

using weighted_pair_penalty::EvaluateMixingError;

TEST(WeightedPairPenalty, PlansForReferenceColours) {
    std::vector<PairCase> cases = {
        {0x000000, 0, 0, 0.0},
        {0xFFFFFF, 15, 15, 0.0},
        {0x808080, 6, 12, 37 / 64.0},
        {0x123456, 4, 8, 39 / 64.0},
    };
    for (const auto& c : PaletteCases(0.0)) cases.push_back(c);
    ExpectPlans(weighted_pair_penalty::DeviseBestMixingPlan, cases);
}

// With the source equal to the candidate only the penalty remains. Its
// weight is the dominant colour's share, exact at every k/64, so the checks
// below hold exactly.
TEST(WeightedPairPenalty, PenaltyWeightIsTheDominantShare) {
    const uint32_t pairs[][2] = {{0, 15}, {2, 4}, {6, 12}};
    for (const auto& pair : pairs) {
        const uint32_t c1 = pal[pair[0]], c2 = pal[pair[1]];
        const int r1 = Red(c1), g1 = Green(c1), b1 = Blue(c1);
        const int r2 = Red(c2), g2 = Green(c2), b2 = Blue(c2);
        auto penalty = [&](int k) {
            return EvaluateMixingError(90, 60, 30, 90, 60, 30, r1, g1, b1, r2, g2, b2, k / 64.0);
        };
        const double full = 0.1 * luma_weighted::ColorCompare(r1, g1, b1, r2, g2, b2);
        EXPECT_GT(full, 0.0);
        EXPECT_EQ(penalty(0), full);
        EXPECT_EQ(penalty(32), full * 0.5);
        EXPECT_EQ(penalty(63), full * 0.984375);
        for (int k = 1; k < 64; ++k) EXPECT_EQ(penalty(k), penalty(64 - k)) << "k " << k;
        for (int k = 0; k < 64; ++k) {
            EXPECT_EQ(weighted_pair_penalty::PairPenalty(DefaultPalette(), pair[0], pair[1], k),
                      penalty(k))
                << "k " << k;
        }
        for (int k = 1; k <= 32; ++k) EXPECT_LT(penalty(k), penalty(k - 1)) << "k " << k;
    }
    // One colour with itself pays nothing, though its weight is 1.
    EXPECT_EQ(EvaluateMixingError(90, 60, 30, 90, 60, 30, 9, 8, 7, 9, 8, 7, 0.0), 0.0);
}

}  // namespace
