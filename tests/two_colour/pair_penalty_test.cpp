#include <gtest/gtest.h>

#include "pair_penalty.h"
#include "plan_cases.h"

namespace {

TEST(PairPenalty, PlansForReferenceColours) {
    std::vector<PairCase> cases = {
        {0x000000, 0, 0, 0.0},
        {0xFFFFFF, 15, 15, 0.0},
        {0x808080, 6, 12, 42 / 64.0},
        // The penalty turns this from the far-apart pair {0, 8} to {4, 8}.
        {0x123456, 4, 8, 43 / 64.0},
    };
    // A palette colour scores 0 alone; the later (p, j) at k = 0 shows the
    // same colour but pays the penalty.
    for (const auto& c : PaletteCases(0.0)) cases.push_back(c);
    ExpectPlans(pair_penalty::DeviseBestMixingPlan, cases);
}

// With the source equal to the candidate only the penalty remains: a tenth
// of the pair's distance, whatever the ratio.
TEST(PairPenalty, PenaltyIsATenthOfThePairDistanceAtEveryRatio) {
    const uint32_t pairs[][2] = {{0, 15}, {2, 4}, {6, 12}, {7, 7}};
    for (const auto& pair : pairs) {
        const uint32_t c1 = pal[pair[0]], c2 = pal[pair[1]];
        const double penalty = plain_rgb::ColorCompare(Red(c1), Green(c1), Blue(c1), Red(c2),
                                                       Green(c2), Blue(c2)) * 0.1;
        for (int k = 0; k < 64; ++k) {
            EXPECT_EQ(pair_penalty::EvaluateMixingError(90, 60, 30, 90, 60, 30, Red(c1), Green(c1),
                                                        Blue(c1), Red(c2), Green(c2), Blue(c2),
                                                        k / 64.0),
                      penalty)
                << pair[0] << "," << pair[1] << " k " << k;
            EXPECT_EQ(pair_penalty::PairPenalty(DefaultPalette(), pair[0], pair[1], k), penalty);
        }
    }
}

// The pair (0, 1) mixes to the same colour 0x110A04 at k = 25 and 26, and
// the penalty does not depend on k: the tie keeps the smaller ratio.
TEST(PairPenalty, EqualCandidatesOfOnePairKeepTheFirstRatio) {
    for (int k : {25, 26}) {
        EXPECT_EQ(MixChannel(Red(pal[0]), Red(pal[1]), k), 0x11);
        EXPECT_EQ(MixChannel(Green(pal[0]), Green(pal[1]), k), 0x0A);
        EXPECT_EQ(MixChannel(Blue(pal[0]), Blue(pal[1]), k), 0x04);
    }
    ExpectPlans(pair_penalty::DeviseBestMixingPlan, {{0x001414, 0, 1, 25 / 64.0}});
}

}  // namespace
