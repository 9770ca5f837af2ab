#include <gtest/gtest.h>

#include <algorithm>

#include "pair_penalty.h"
#include "penalised_mixes.h"
#include "weighted_pair_penalty.h"

namespace {

bool Kept(const PenalisedMixes& mixes, int n) {
    return std::binary_search(mixes.distinct.begin(), mixes.distinct.end(), n);
}

uint32_t ColourOf(int n) {
    const MixCandidate& c = mix_candidates[n];
    return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
}

// Candidate number of pair (i, j) at step k, as mix_candidates lists them.
int Number(int i, int j, int k) {
    for (int n = 0; n < mix_candidate_count; ++n) {
        const MixCandidate& c = mix_candidates[n];
        if (c.first == i && c.second == j && c.step == k) return n;
    }
    return -1;
}

// Left out exactly: a candidate whose colour an earlier one has with no
// greater penalty, checked pair by pair against every earlier candidate.
TEST(PenalisedMixes, LeavesOutExactlyTheCandidatesThatCannotWin) {
    const PenalisedMixes programs[] = {PenaliseMixes(pair_penalty::PairPenalty),
                                       PenaliseMixes(weighted_pair_penalty::PairPenalty)};
    for (const PenalisedMixes& mixes : programs) {
        ASSERT_TRUE(std::is_sorted(mixes.distinct.begin(), mixes.distinct.end()));
        for (int n = 0; n < mix_candidate_count; ++n) {
            bool beaten = false;
            for (int m = 0; m < n && !beaten; ++m)
                beaten = ColourOf(m) == ColourOf(n) && mixes.penalty[m] <= mixes.penalty[n];
            ASSERT_EQ(Kept(mixes, n), !beaten) << "candidate " << n;
        }
    }
}

// Pair (0, 1) shows 0x110A04 at k = 25 and 26. With a penalty equal at
// every ratio the second can never win; weighted by the dominant share, the
// second pays less and stays. A pair at k = 0 shows its first colour alone,
// penalised, after that colour with itself.
TEST(PenalisedMixes, SameColourWithTheSameOrALargerPenaltyIsLeftOut) {
    const PenalisedMixes plain = PenaliseMixes(pair_penalty::PairPenalty);
    const PenalisedMixes weighted = PenaliseMixes(weighted_pair_penalty::PairPenalty);
    EXPECT_TRUE(Kept(plain, Number(0, 1, 25)));
    EXPECT_FALSE(Kept(plain, Number(0, 1, 26)));
    EXPECT_TRUE(Kept(weighted, Number(0, 1, 25)));
    EXPECT_TRUE(Kept(weighted, Number(0, 1, 26)));
    for (int i = 0; i < 16; ++i) {
        EXPECT_TRUE(Kept(plain, Number(i, i, 0)));
        EXPECT_TRUE(Kept(weighted, Number(i, i, 0)));
        for (int j = i + 1; j < 16; ++j) {
            EXPECT_FALSE(Kept(plain, Number(i, j, 0))) << i << "," << j;
            EXPECT_FALSE(Kept(weighted, Number(i, j, 0))) << i << "," << j;
        }
    }
}

// The penalties are EvaluateMixingError's own penalty terms.
TEST(PenalisedMixes, PenaltyIsTheErrorAtTheCandidateItself) {
    const PenalisedMixes plain = PenaliseMixes(pair_penalty::PairPenalty);
    const PenalisedMixes weighted = PenaliseMixes(weighted_pair_penalty::PairPenalty);
    for (int n = 0; n < mix_candidate_count; n += 7) {
        const MixCandidate& c = mix_candidates[n];
        const uint32_t c1 = pal[c.first], c2 = pal[c.second];
        auto error_at_itself = [&](MixingErrorFn evaluate) {
            return evaluate(c.r, c.g, c.b, c.r, c.g, c.b, Red(c1), Green(c1), Blue(c1), Red(c2),
                            Green(c2), Blue(c2), c.step / 64.0);
        };
        EXPECT_EQ(plain.penalty[n], error_at_itself(pair_penalty::EvaluateMixingError)) << n;
        EXPECT_EQ(weighted.penalty[n], error_at_itself(weighted_pair_penalty::EvaluateMixingError))
            << n;
    }
}

}  // namespace
