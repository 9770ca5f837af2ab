#include <gtest/gtest.h>

#include <vector>

#include "every_mix.h"
#include "mix_candidates.h"
#include "mix_search.h"
#include "test_palettes.h"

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
        MixingPlan plan = mix_search::DeviseBestMixingPlan(c.colour, DefaultPalette());
        EXPECT_EQ(plan.colors[0], c.first) << std::hex << c.colour;
        EXPECT_EQ(plan.colors[1], c.second) << std::hex << c.colour;
        EXPECT_EQ(plan.ratio, c.ratio) << std::hex << c.colour;
    }
    // Without a pair penalty the far-apart pair wins for this colour.
    MixingPlan plan = mix_search::DeviseBestMixingPlan(0x123456, DefaultPalette());
    EXPECT_EQ(plan.colors[0], 0u);
    EXPECT_EQ(plan.colors[1], 8u);
}

// A palette colour scores 0 at (p, p); the later (p, j) at k = 0 and (i, p)
// candidates equal to it must not replace it. On the fixed palette no mix
// met earlier shows the colour exactly, so it is its own plan.
TEST(MixSearch, PaletteColourIsItsOwnPlan) {
    for (uint32_t p = 0; p < 16; ++p) {
        MixingPlan plan = mix_search::DeviseBestMixingPlan(pal[p], DefaultPalette());
        EXPECT_EQ(plan.colors[0], p);
        EXPECT_EQ(plan.colors[1], p);
        EXPECT_EQ(plan.ratio, 0.0);
    }
}

// On another palette an earlier mix may show a palette colour exactly, and
// then it wins: of the RGBI colours, 0x555555 (entry 8) is black and 0xAAAAAA
// (entry 7) half and half, 170 * 32 / 64 = 85. Whichever plan is found, it
// shows the colour itself.
TEST(MixSearch, PaletteColourIsShownExactly) {
    for (const auto& [name, palette] : TestPalettes()) {
        for (uint32_t p = 0; p < palette->size(); ++p) {
            const uint32_t colour = palette->colours[p];
            const MixingPlan plan = mix_search::DeviseBestMixingPlan(colour, *palette);
            const uint32_t c1 = palette->colours[plan.colors[0]];
            const uint32_t c2 = palette->colours[plan.colors[1]];
            const int k = static_cast<int>(plan.ratio * 64);
            const uint32_t mixed = uint32_t(MixChannel(Red(c1), Red(c2), k)) << 16 |
                                   uint32_t(MixChannel(Green(c1), Green(c2), k)) << 8 |
                                   uint32_t(MixChannel(Blue(c1), Blue(c2), k));
            EXPECT_EQ(mixed, colour) << name << " entry " << p;
            EXPECT_LE(plan.colors[0], p) << name << " entry " << p;
        }
    }
    const Palette& rgbi = *TestPalettes()[2].second;
    ASSERT_EQ(rgbi.colours[8], 0x555555u);
    const MixingPlan plan = mix_search::DeviseBestMixingPlan(0x555555, rgbi);
    EXPECT_EQ(plan.colors[0], 0u);
    EXPECT_EQ(plan.colors[1], 7u);
    EXPECT_EQ(plan.ratio, 0.5);
}

// Black and white mix to the grey 255k/64 truncated at step k: 0x7F7F7F is
// k = 32 (127.5 -> 127), and 0x808080 lies 1 from that grey and 3 from k =
// 33's (131.48 -> 131).
TEST(MixSearch, BlackAndWhiteMixToGreys) {
    const Palette& palette = *TestPalettes().front().second;
    ASSERT_EQ(palette.size(), 2u);
    const PlanCase cases[] = {
        {0x000000, 0, 0, 0.0},
        {0xFFFFFF, 1, 1, 0.0},
        {0x7F7F7F, 0, 1, 32 / 64.0},
        {0x808080, 0, 1, 32 / 64.0},
        {0x030303, 0, 1, 1 / 64.0},   // 3.98 -> 3
        {0xFBFBFB, 0, 1, 63 / 64.0},  // 251.02 -> 251, 4 from white
    };
    for (const auto& c : cases) {
        MixingPlan plan = mix_search::DeviseBestMixingPlan(c.colour, palette);
        EXPECT_EQ(plan.colors[0], c.first) << std::hex << c.colour;
        EXPECT_EQ(plan.colors[1], c.second) << std::hex << c.colour;
        EXPECT_EQ(plan.ratio, c.ratio) << std::hex << c.colour;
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
    MixingPlan plan = SearchEveryMix(0x808080, DefaultPalette(), Flat);
    EXPECT_EQ(plan.colors[0], 0u);
    EXPECT_EQ(plan.colors[1], 0u);
    EXPECT_EQ(plan.ratio, 0.0);
}

// The candidate table must list what the full search scores, in its order,
// on every palette: fast searches keep the tie-break by that order.
const Palette* recorded_palette = nullptr;
std::vector<MixCandidate> scored;
double Record(int, int, int, int r0, int g0, int b0, int r1, int g1, int b1, int r2, int g2, int b2,
              double ratio) {
    auto index = [](int r, int g, int b) {
        const uint32_t colour = (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
        for (size_t i = 0; i < recorded_palette->size(); ++i) {
            if (recorded_palette->colours[i] == colour) return static_cast<uint8_t>(i);
        }
        ADD_FAILURE() << "not a palette colour: " << std::hex << colour;
        return uint8_t{0};
    };
    scored.push_back({index(r1, g1, b1), index(r2, g2, b2), static_cast<uint8_t>(ratio * 64),
                      static_cast<uint8_t>(r0), static_cast<uint8_t>(g0),
                      static_cast<uint8_t>(b0)});
    return 1.0;
}

TEST(MixCandidates, ListWhatTheSearchScoresInItsOrder) {
    std::vector<const Palette*> palettes = {&DefaultPalette()};
    for (const auto& entry : TestPalettes()) palettes.push_back(entry.second);
    for (const Palette* palette : palettes) {
        recorded_palette = palette;
        scored.clear();
        SearchEveryMix(0x123456, *palette, Record);
        const std::vector<MixCandidate> candidates = MakeMixCandidates(*palette);
        ASSERT_EQ(candidates.size(), MixCandidateCount(palette->size()));
        ASSERT_EQ(scored.size(), candidates.size());
        for (size_t n = 0; n < scored.size(); ++n) {
            const MixCandidate &want = scored[n], &got = candidates[n];
            ASSERT_TRUE(got.first == want.first && got.second == want.second &&
                        got.step == want.step && got.r == want.r && got.g == want.g &&
                        got.b == want.b)
                << palette->size() << " colours, candidate " << n;
            EXPECT_EQ(PlanOf(got).ratio, got.step / 64.0);
        }
    }
    EXPECT_EQ(MixCandidateCount(16), 7696u);
    EXPECT_EQ(MixCandidateCount(256), 2089216u);
}

}  // namespace
