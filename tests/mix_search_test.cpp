#include <gtest/gtest.h>

#include <vector>

#include "mix_candidates.h"
#include "mix_search.h"

namespace {

struct PlanCase {
    uint32_t colour;
    uint32_t first, second;
    double ratio;
};

TEST(MixSearch, PlansForReferenceColours) {
    const PlanCase cases[] = {
        {0x000000, 0, 0, 0.0},     // entry 0 alone is nearer than any mix
        {0xFFFFFF, 15, 15, 0.0},
        {0x808080, 6, 12, 0.65625},  // k = 42
    };
    for (const auto& c : cases) {
        MixingPlan plan = mix_search::DeviseBestMixingPlan(c.colour);
        EXPECT_EQ(plan.colors[0], c.first) << std::hex << c.colour;
        EXPECT_EQ(plan.colors[1], c.second) << std::hex << c.colour;
        EXPECT_EQ(plan.ratio, c.ratio) << std::hex << c.colour;
    }
    // Without a pair penalty the far-apart pair wins for this colour.
    MixingPlan plan = mix_search::DeviseBestMixingPlan(0x123456);
    EXPECT_EQ(plan.colors[0], 0u);
    EXPECT_EQ(plan.colors[1], 8u);
}

// A palette colour scores 0 at (p, p) first; the later (p, j) at k = 0 and
// (i, p) candidates equal to it must not replace it.
TEST(MixSearch, PaletteColourIsItsOwnPlan) {
    for (uint32_t p = 0; p < 16; ++p) {
        MixingPlan plan = mix_search::DeviseBestMixingPlan(pal[p]);
        EXPECT_EQ(plan.colors[0], p);
        EXPECT_EQ(plan.colors[1], p);
        EXPECT_EQ(plan.ratio, 0.0);
    }
}

TEST(MixSearch, CandidateChannelTruncatesTowardTheFirstColour) {
    // Pair (6, 12) at k = 42: -32.8125 -> -32, 26.906 -> 26, 91.218 -> 91.
    EXPECT_EQ(MixChannel(156, 106, 42), 124);
    EXPECT_EQ(MixChannel(107, 148, 42), 133);
    EXPECT_EQ(MixChannel(32, 171, 42), 123);
    // Pair (2, 4) at k = 3: falling channels stay nearer the first colour.
    EXPECT_EQ(MixChannel(67, 35, 3), 66);
    EXPECT_EQ(MixChannel(40, 67, 3), 41);
    EXPECT_EQ(MixChannel(23, 9, 3), 23);
    EXPECT_EQ(MixChannel(200, 10, 0), 200);
}

TEST(MixSearch, SelectionComparesRatioWithThresholdStrictly) {
    const MixingPlan single = {{3, 3}, 0.0};
    const MixingPlan mix = {{6, 12}, 42 / 64.0};
    for (unsigned y = 0; y < 8; ++y) {
        for (unsigned x = 0; x < 8; ++x) {
            unsigned m = ThresholdInteger(x, y);
            EXPECT_EQ(SelectMixColour(single, ThresholdFraction(x, y)), 3u);
            EXPECT_EQ(SelectMixColour(mix, ThresholdFraction(x, y)), m < 42 ? 12u : 6u);
        }
    }
}

// Of equal errors the candidate met first stays: an error function that
// scores everything alike leaves the very first candidate, (0, 0) at k = 0.
double Flat(int, int, int, int, int, int, int, int, int, int, int, int, double) { return 1.0; }

TEST(MixSearch, FirstOfEqualErrorsWins) {
    MixingPlan plan = SearchEveryMix(0x808080, Flat);
    EXPECT_EQ(plan.colors[0], 0u);
    EXPECT_EQ(plan.colors[1], 0u);
    EXPECT_EQ(plan.ratio, 0.0);
}

// The candidate table must list what SearchEveryMix scores, in its order:
// fast searches keep the tie-break by that order.
std::vector<MixCandidate> scored;
double Record(int, int, int, int r0, int g0, int b0, int r1, int g1, int b1, int r2, int g2, int b2,
              double ratio) {
    auto index = [](int r, int g, int b) {
        for (uint8_t i = 0; i < 16; ++i) {
            if (pal[i] == ((uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b))) return i;
        }
        return uint8_t{99};
    };
    scored.push_back({index(r1, g1, b1), index(r2, g2, b2), static_cast<uint8_t>(ratio * 64),
                      static_cast<uint8_t>(r0), static_cast<uint8_t>(g0),
                      static_cast<uint8_t>(b0)});
    return 1.0;
}

TEST(MixCandidates, ListWhatTheSearchScoresInItsOrder) {
    scored.clear();
    SearchEveryMix(0x123456, Record);
    ASSERT_EQ(scored.size(), mix_candidates.size());
    for (size_t n = 0; n < scored.size(); ++n) {
        const MixCandidate &want = scored[n], &got = mix_candidates[n];
        ASSERT_TRUE(got.first == want.first && got.second == want.second && got.step == want.step &&
                    got.r == want.r && got.g == want.g && got.b == want.b)
            << "candidate " << n;
        EXPECT_EQ(PlanOf(got).ratio, got.step / 64.0);
    }
}

}  // namespace
