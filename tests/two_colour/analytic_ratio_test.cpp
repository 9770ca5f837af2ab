#include <gtest/gtest.h>

#include "analytic_ratio.h"
#include "plan_cases.h"
#include "test_palettes.h"

namespace {

using analytic_ratio::MixPair;
using analytic_ratio::ProjectOntoPair;

struct ProjectionCase {
    uint32_t colour;
    uint32_t i, j;
    int sum, weights;  // the projection, for i != j
    int t;
    uint32_t mixed;
};

// Each term is truncated on its own before the sum; summing the exact terms
// would give 32778 for grey on (0, 15). Falling channels divide negative by
// negative, and the mix truncates toward the pair's first colour.
TEST(AnalyticRatio, ProjectionRatioAndCandidateOfAPair) {
    const ProjectionCase cases[] = {
        {0x808080, 0, 15, 9411 + 19234 + 4132, 1000, 32, 0x827D71},
        // Red agrees in the pair and takes no part; blue is -423168 / -115.
        // The blue offset -57.5 truncates to -57.
        {0x2B5442, 8, 9, 18784 + 3679, 701, 32, 0x2B5443},
        // -93 clamps to 0: the candidate is colour 1 itself.
        {0x000000, 1, 2, -17495 - 69769 - 6688, 1000, 0, pal[1]},
        // 734 clamps to 63.
        {0xFFFFFF, 0, 1, 196941 + 368455 + 169134, 1000, 63, 0x1F190A},
    };
    for (const auto& c : cases) {
        const int r = Red(c.colour), g = Green(c.colour), b = Blue(c.colour);
        const analytic_ratio::Projection projection = ProjectOntoPair(r, g, b, pal[c.i], pal[c.j]);
        EXPECT_EQ(projection.sum, c.sum) << std::hex << c.colour;
        EXPECT_EQ(projection.weights, c.weights) << std::hex << c.colour;
        const analytic_ratio::PairMix mix = MixPair(r, g, b, DefaultPalette(), c.i, c.j);
        EXPECT_EQ(mix.t, c.t) << std::hex << c.colour;
        EXPECT_EQ(mix.mixed, c.mixed) << std::hex << c.colour;
    }
}

// A colour with itself is the even split t = 32, shows that colour alone and
// pays no penalty.
TEST(AnalyticRatio, OneColourWithItself) {
    for (uint32_t p = 0; p < 16; ++p) {
        const analytic_ratio::PairMix mix =
            MixPair(Red(pal[p]), Green(pal[p]), Blue(pal[p]), DefaultPalette(), p, p);
        EXPECT_EQ(mix.t, 32);
        EXPECT_EQ(mix.mixed, pal[p]);
        EXPECT_EQ(mix.error, 0.0);
    }
}

// On black and white every channel differs by 255, so each term of a grey v
// is v * 64 * weight / 255 truncated: 128 gives 9605 + 18857 + 3662 = 32124
// over the weights 1000, t = 32; 4 gives 1003, t = 1; 3 gives 751, t = 0;
// 255 gives 64000, t = 64 clamped to 63.
TEST(AnalyticRatio, BlackAndWhiteProjectGreys) {
    const Palette& palette = *TestPalettes().front().second;
    ASSERT_EQ(palette.size(), 2u);
    const struct {
        int v, t;
    } cases[] = {{128, 32}, {4, 1}, {3, 0}, {255, 63}, {0, 0}};
    for (const auto& c : cases) {
        const analytic_ratio::PairMix mix = MixPair(c.v, c.v, c.v, palette, 0, 1);
        EXPECT_EQ(mix.t, c.t) << c.v;
        const uint32_t grey = 255 * c.t / 64;
        EXPECT_EQ(mix.mixed, grey << 16 | grey << 8 | grey) << c.v;
    }
}

TEST(AnalyticRatio, PlansForReferenceColours) {
    std::vector<PairCase> cases = {
        {0x000000, 0, 0, 0.5},
        {0xFFFFFF, 15, 15, 0.5},
        {0x808080, 6, 12, 34 / 64.0},
        // One ratio per pair misses the mix of (4, 8) that the full search finds.
        {0x123456, 8, 8, 0.5},
    };
    for (const auto& c : PaletteCases(0.5)) cases.push_back(c);
    ExpectPlans(analytic_ratio::DeviseBestMixingPlan, cases);
}

}  // namespace

namespace {

// The quick search scores a pair as MixPair does, to the bit, and the range
// of a box holds the score of every colour in it, whichever ratio the colour
// projects to; on the fixed palette and on every test palette.
TEST(AnalyticRatio, PairScoreAndRangeOfABox) {
    struct BoxCase {
        int r, g, b, size;
    };
    const BoxCase boxes[] = {{0, 0, 0, 8}, {120, 64, 200, 8}, {248, 248, 248, 8},
                             {40, 48, 8, 8}, {96, 128, 32, 32}, {0, 0, 0, 256}};
    std::vector<std::pair<const char*, const Palette*>> palettes = {{"fixed", &DefaultPalette()}};
    for (const auto& entry : TestPalettes()) palettes.push_back(entry);
    for (const auto& [name, palette] : palettes) {
        const std::vector<analytic_ratio::PairEntry> pairs = analytic_ratio::MakePairs(*palette);
        ASSERT_EQ(pairs.size(), palette->size() * (palette->size() + 1) / 2) << name;
        for (const BoxCase& box_case : boxes) {
            const ColourBox box = CubeAt(box_case.r, box_case.g, box_case.b, box_case.size);
            const int step = box_case.size / 8;  // some 512 colours of each box
            for (const analytic_ratio::PairEntry& pair : pairs) {
                const DistanceRange range = analytic_ratio::PairErrorRange(pair, box);
                for (int r = box.lo[0]; r <= box.hi[0]; r += step) {
                    for (int g = box.lo[1]; g <= box.hi[1]; g += step) {
                        for (int b = box.lo[2]; b <= box.hi[2]; b += step) {
                            const analytic_ratio::PairScore score = analytic_ratio::ScorePair(
                                pair, r, g, b, luma_weighted::LumaQuotient(r, g, b));
                            const analytic_ratio::PairMix mix =
                                MixPair(r, g, b, *palette, pair.i, pair.j);
                            ASSERT_EQ(score.t, mix.t) << name << " " << pair.i << "," << pair.j;
                            ASSERT_EQ(score.error, mix.error) << name << " " << pair.i << "," << pair.j;
                            ASSERT_LE(range.least, score.error) << name;
                            ASSERT_GE(range.greatest, score.error) << name;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
