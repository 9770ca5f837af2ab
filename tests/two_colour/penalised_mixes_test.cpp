#include <gtest/gtest.h>

#include <algorithm>

#include "pair_penalty.h"
#include "penalised_mixes.h"
#include "test_palettes.h"
#include "weighted_pair_penalty.h"

namespace {

bool Kept(const PenalisedMixes& mixes, uint32_t n) {
    return std::binary_search(mixes.distinct.begin(), mixes.distinct.end(), n);
}

uint32_t ColourOf(const PenalisedMixes& mixes, size_t n) {
    const MixCandidate& c = mixes.candidates[n];
    return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
}

double PenaltyOf(const PenalisedMixes& mixes, size_t n) {
    return mixes.penalty.empty() ? 0.0 : mixes.penalty[n];
}

// Candidate number of pair (i, j) at step k, as the candidates are listed.
uint32_t Number(const PenalisedMixes& mixes, int i, int j, int k) {
    for (uint32_t n = 0; n < mixes.candidates.size(); ++n) {
        const MixCandidate& c = mixes.candidates[n];
        if (c.first == i && c.second == j && c.step == k) return n;
    }
    return ~0u;
}

// Left out exactly: a candidate whose colour an earlier one has with no
// greater penalty, checked pair by pair against every earlier candidate,
// without a penalty and with each program's, on palettes of 2 to 16 colours.
TEST(PenalisedMixes, LeavesOutExactlyTheCandidatesThatCannotWin) {
    std::vector<const Palette*> palettes = {&DefaultPalette()};
    for (const auto& entry : TestPalettes()) {
        if (entry.second->size() <= 16) palettes.push_back(entry.second);
    }
    for (const Palette* palette : palettes) {
        const PenalisedMixes programs[] = {PenaliseMixes(*palette, nullptr),
                                           PenaliseMixes(*palette, pair_penalty::PairPenalty),
                                           PenaliseMixes(*palette, weighted_pair_penalty::PairPenalty)};
        for (const PenalisedMixes& mixes : programs) {
            ASSERT_TRUE(std::is_sorted(mixes.distinct.begin(), mixes.distinct.end()));
            ASSERT_EQ(mixes.candidates.size(), MixCandidateCount(palette->size()));
            for (size_t n = 0; n < mixes.candidates.size(); ++n) {
                bool beaten = false;
                for (size_t m = 0; m < n && !beaten; ++m) {
                    beaten = ColourOf(mixes, m) == ColourOf(mixes, n) &&
                             PenaltyOf(mixes, m) <= PenaltyOf(mixes, n);
                }
                ASSERT_EQ(Kept(mixes, n), !beaten) << palette->size() << " colours, candidate " << n;
            }
        }
    }
}

// Pair (0, 1) shows 0x110A04 at k = 25 and 26. With a penalty equal at
// every ratio the second can never win; weighted by the dominant share, the
// second pays less and stays. A pair at k = 0 shows its first colour alone,
// penalised, after that colour with itself.
TEST(PenalisedMixes, SameColourWithTheSameOrALargerPenaltyIsLeftOut) {
    const PenalisedMixes plain = PenaliseMixes(DefaultPalette(), pair_penalty::PairPenalty);
    const PenalisedMixes weighted =
        PenaliseMixes(DefaultPalette(), weighted_pair_penalty::PairPenalty);
    const PenalisedMixes distance_only = PenaliseMixes(DefaultPalette(), nullptr);
    EXPECT_TRUE(Kept(plain, Number(plain, 0, 1, 25)));
    EXPECT_FALSE(Kept(plain, Number(plain, 0, 1, 26)));
    EXPECT_TRUE(Kept(weighted, Number(weighted, 0, 1, 25)));
    EXPECT_TRUE(Kept(weighted, Number(weighted, 0, 1, 26)));
    EXPECT_FALSE(Kept(distance_only, Number(distance_only, 0, 1, 26)));
    for (int i = 0; i < 16; ++i) {
        EXPECT_TRUE(Kept(plain, Number(plain, i, i, 0)));
        EXPECT_TRUE(Kept(weighted, Number(weighted, i, i, 0)));
        for (int j = i + 1; j < 16; ++j) {
            EXPECT_FALSE(Kept(plain, Number(plain, i, j, 0))) << i << "," << j;
            EXPECT_FALSE(Kept(weighted, Number(weighted, i, j, 0))) << i << "," << j;
            EXPECT_FALSE(Kept(distance_only, Number(distance_only, i, j, 0))) << i << "," << j;
        }
    }
}

// The penalties are EvaluateMixingError's own penalty terms, on every palette.
TEST(PenalisedMixes, PenaltyIsTheErrorAtTheCandidateItself) {
    std::vector<const Palette*> palettes = {&DefaultPalette()};
    for (const auto& entry : TestPalettes()) palettes.push_back(entry.second);
    for (const Palette* palette : palettes) {
        const PenalisedMixes plain = PenaliseMixes(*palette, pair_penalty::PairPenalty);
        const PenalisedMixes weighted = PenaliseMixes(*palette, weighted_pair_penalty::PairPenalty);
        for (size_t n = 0; n < plain.candidates.size(); n += 7) {
            const MixCandidate& c = plain.candidates[n];
            const uint32_t c1 = palette->colours[c.first], c2 = palette->colours[c.second];
            auto error_at_itself = [&](MixingErrorFn evaluate) {
                return evaluate(c.r, c.g, c.b, c.r, c.g, c.b, Red(c1), Green(c1), Blue(c1),
                                Red(c2), Green(c2), Blue(c2), c.step / 64.0);
            };
            EXPECT_EQ(plain.penalty[n], error_at_itself(pair_penalty::EvaluateMixingError)) << n;
            EXPECT_EQ(weighted.penalty[n],
                      error_at_itself(weighted_pair_penalty::EvaluateMixingError))
                << n;
        }
    }
}

}  // namespace
