#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "colour_model.h"
#include "plan_runs.h"
#include "tally_split.h"
#include "test_palettes.h"

namespace {

using tally_split::Refinement;
using Counts = std::map<uint32_t, uint32_t>;  // palette index -> count

Counts Present(const tally_split::Tally& tally) {
    Counts counts;
    for (uint32_t i = 0; i < tally.size(); ++i)
        if (tally[i] != 0) counts[i] = tally[i];
    return counts;
}

// The tally after the nearest colour and after every applied split, for
// plan length 16; the pass after the last one finds nothing better.
struct ChainCase {
    uint32_t colour;
    std::vector<Counts> chain;
    std::vector<Run> plan;
};

TEST(TallySplit, RefinementChainsForReferenceColours) {
    const ChainCase cases[] = {
        {0x5D4F1E, {{{5, 16}}}, {{5, 16}}},  // exact: no pass at all
        {0x000000, {{{0, 16}}}, {{0, 16}}},
        {0xFFFFFF, {{{15, 16}}}, {{15, 16}}},
        {0x808080, {{{12, 16}}, {{6, 8}, {12, 8}}}, {{6, 8}, {12, 8}}},
        {0x0000FF, {{{8, 16}}, {{0, 8}, {8, 8}}}, {{0, 8}, {8, 8}}},
        {0x404040,
         {{{8, 16}}, {{5, 8}, {8, 8}}, {{0, 4}, {5, 8}, {8, 4}}},
         {{0, 4}, {8, 4}, {5, 8}}},
        {0xFF00FF,
         {{{7, 16}}, {{7, 8}, {8, 8}}, {{7, 12}, {8, 4}}, {{7, 14}, {12, 2}}},
         {{7, 14}, {12, 2}}},
        // Odd counts try both orders of a pair; the count 3 of entry 8 splits
        // into 1 for entry 4 and 2 for entry 8.
        {0x1E7D7B,
         {{{9, 16}},
          {{9, 8}, {12, 8}},
          {{9, 12}, {12, 4}},
          {{8, 6}, {9, 6}, {12, 4}},
          {{8, 3}, {9, 9}, {12, 4}},
          {{4, 1}, {8, 2}, {9, 9}, {12, 4}}},
         {{4, 1}, {8, 2}, {9, 9}, {12, 4}}},
        // A count of 1 moves whole: the last split hands entry 13's single
        // copy to entry 11, recorded as the pair (6, 11).
        {0xEE69AF,
         {{{11, 16}},
          {{6, 8}, {11, 8}},
          {{7, 4}, {11, 8}, {12, 4}},
          {{7, 6}, {11, 8}, {12, 2}},
          {{7, 6}, {11, 9}, {13, 1}},
          {{7, 6}, {11, 10}}},
         {{7, 6}, {11, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.colour);
        Refinement state = tally_split::NearestColour(c.colour, 16, DefaultPalette());
        EXPECT_EQ(Present(state.tally), c.chain[0]);
        EXPECT_EQ(state.error == 0.0, c.colour == 0x5D4F1E);
        for (size_t step = 1; step < c.chain.size(); ++step) {
            std::optional<Refinement> next = tally_split::BestSplit(c.colour, 16, state, DefaultPalette());
            ASSERT_TRUE(next) << "no split at step " << step;
            EXPECT_LT(next->error, state.error);
            EXPECT_EQ(Present(next->tally), c.chain[step]) << "step " << step;
            state = *next;
        }
        EXPECT_FALSE(tally_split::BestSplit(c.colour, 16, state, DefaultPalette()));
        EXPECT_EQ(tally_split::DeviseBestMixingPlan(c.colour, 16, DefaultPalette()), Expand(c.plan));
    }
}

// On any palette: a source colour equal to an entry has error 0 at once.
TEST(TallySplit, EveryPaletteColourIsItsOwnPlan) {
    std::vector<std::pair<const char*, const Palette*>> palettes = {{"fixed", &DefaultPalette()}};
    palettes.insert(palettes.end(), TestPalettes().begin(), TestPalettes().end());
    for (const auto& [name, palette] : palettes) {
        for (uint32_t p = 0; p < palette->size(); ++p) {
            EXPECT_EQ(tally_split::DeviseBestMixingPlan(palette->colours[p], 16, *palette), PlanList(16, p))
                << name << " entry " << p;
        }
    }
}

// 62 of the 120 pairs are within 80000 of each other's luma; the nearest
// excluded pair is 80547 apart and the widest allowed one 79583.
TEST(TallySplit, LumaLimitPairs) {
    const Palette& palette = DefaultPalette();
    int allowed = 0;
    int64_t widest_allowed = 0, nearest_excluded = INT64_MAX;
    for (uint32_t j = 0; j < 16; ++j) {
        for (uint32_t k = j + 1; k < 16; ++k) {
            EXPECT_EQ(tally_split::LumaLimitAllows(palette, j, k), tally_split::LumaLimitAllows(palette, k, j));
            const int64_t difference = std::llabs(int64_t{palette.luma[j]} - int64_t{palette.luma[k]});
            if (tally_split::LumaLimitAllows(palette, j, k)) {
                ++allowed;
                widest_allowed = std::max(widest_allowed, difference);
            } else {
                nearest_excluded = std::min(nearest_excluded, difference);
            }
        }
    }
    EXPECT_EQ(allowed, 62);
    EXPECT_EQ(widest_allowed, 79583);
    EXPECT_EQ(nearest_excluded, 80547);

    std::vector<uint32_t> partners_of_0, partners_of_15;
    for (uint32_t k = 0; k < 16; ++k) {
        if (k != 0 && tally_split::LumaLimitAllows(palette, 0, k)) partners_of_0.push_back(k);
        if (k != 15 && tally_split::LumaLimitAllows(palette, 15, k)) partners_of_15.push_back(k);
    }
    EXPECT_EQ(partners_of_0, (std::vector<uint32_t>{1, 2, 3, 4, 5, 7, 8, 9}));
    EXPECT_EQ(partners_of_15, (std::vector<uint32_t>{10, 11, 13, 14}));
}

// Lumas 0, 80000 (grey 0x50) and 80001 (0x0063C0): exactly 80000 apart may
// pair, one more may not.
TEST(TallySplit, LumaLimitIsInclusive) {
    const uint32_t colours[] = {0x000000, 0x505050, 0x0063C0};
    std::string reason;
    const auto palette = MakePalette(colours, 3, &reason);
    ASSERT_TRUE(palette) << reason;
    ASSERT_EQ(palette->luma, (std::vector<uint32_t>{0, 80000, 80001}));
    EXPECT_TRUE(tally_split::LumaLimitAllows(*palette, 0, 1));
    EXPECT_TRUE(tally_split::LumaLimitAllows(*palette, 1, 2));
    EXPECT_FALSE(tally_split::LumaLimitAllows(*palette, 0, 2));
    EXPECT_FALSE(tally_split::LumaLimitAllows(*palette, 2, 0));
}

// Splits move counts and never lose them: the plan always holds exactly
// `length` entries, sorted by luma, equal lumas by index (the greys mix
// colours of one luma on the equal-luma palette).
TEST(TallySplit, PlanHoldsExactlyTheLength) {
    EXPECT_TRUE(tally_split::DeviseBestMixingPlan(0x808080, 0, DefaultPalette()).empty());
    std::vector<std::pair<const char*, const Palette*>> palettes = {{"fixed", &DefaultPalette()}};
    palettes.insert(palettes.end(), TestPalettes().begin(), TestPalettes().end());
    for (const auto& [name, palette] : palettes) {
        for (uint32_t colour : {0x1E7D7Bu, 0xEE69AFu, 0x123456u, 0x808080u, 0x8A7F80u, 0x606060u}) {
            for (uint64_t length : {1, 3, 7, 16, 33}) {
                SCOPED_TRACE(testing::Message() << name << " " << std::hex << colour << std::dec << " " << length);
                const PlanList plan = tally_split::DeviseBestMixingPlan(colour, length, *palette);
                EXPECT_EQ(plan.size(), length);
                EXPECT_TRUE(std::is_sorted(plan.begin(), plan.end(), [&](uint32_t a, uint32_t b) {
                    return PaletteCompareLuma(*palette, a, b);
                }));
            }
        }
    }
}

}  // namespace
