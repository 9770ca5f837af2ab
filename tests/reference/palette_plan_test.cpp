// Every fast plan against its reference on palettes other than the fixed
// one, so that every table a strategy builds from a palette, and every row
// length of the wide kernels, is checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "gamma_greedy_plan.h"
#include "greedy_plan.h"
#include "pattern_plan.h"
#include "plan_equivalence.h"
#include "plan_runs.h"
#include "tally_split.h"
#include "test_palettes.h"

// Names the pair by its program in messages (fast_plan_test.cpp).
void PrintTo(const PlanPair& pair, std::ostream* out);

namespace {

// A palette of n distinct colours from a fixed-seed generator.
std::unique_ptr<Palette> RandomPalette(size_t n, uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<uint32_t> colours;
    while (colours.size() < n) {
        const uint32_t colour = generator() & 0xFFFFFF;
        if (std::find(colours.begin(), colours.end(), colour) == colours.end()) colours.push_back(colour);
    }
    std::string reason;
    return MakePalette(colours.data(), colours.size(), &reason);
}

// The shared test palettes, then a size that leaves the last group of eight
// lanes part-empty beyond 16 entries, and the largest size.
const std::vector<std::pair<const char*, const Palette*>>& Palettes() {
    // Never destroyed, so the palettes stay reachable to the end of the run.
    static const std::vector<std::pair<const char*, const Palette*>>& palettes = *new std::vector<std::pair<const char*, const Palette*>>([] {
        std::vector<std::pair<const char*, const Palette*>> list = TestPalettes();
        list.push_back({"random_37", RandomPalette(37, 37).release()});
        list.push_back({"random_256", RandomPalette(256, 256).release()});
        return list;
    }());
    return palettes;
}

// Every registered pair: every program, each kernel this CPU runs.
std::vector<PlanPair> Pairs() { return PlanPairs(); }

// Candidates the reference of a two-colour program scores per colour with n
// colours, or 0 for the other programs: N + 64 N(N - 1)/2 mixes in 1a, 1ba
// and 1bb, N(N + 1)/2 pairs in 1c, and those and N - 2 tiles of each pair of
// two colours in 1d.
double TwoColourWork(const std::string& program, double n) {
    if (program == "kestrel_ordered_dither_1c") return n * (n + 1) / 2;
    if (program == "kestrel_ordered_dither_1d") return n * (n + 1) / 2 + n * (n - 1) / 2 * (n - 2);
    if (program.rfind("kestrel_ordered_dither_1", 0) == 0) return n + 32 * n * (n - 1);
    return 0;
}

// Every how-many-th sample colour the pair's reference takes with a palette
// of n colours. The references slow down with the palette: 2a's and the
// pattern dither's take every third colour with 256 colours; 2b's grows about
// as n (some 3 ms a colour with 256), 3a's as its pairs, about n^2 (some
// 70 ms a colour with 256). The two-colour references grow as their
// candidates, so they take every k-th colour, k their work over their work
// with 16 colours, rounded up, but at least 16 colours: with 37 colours
// every 6th colour in 1a, 1ba and 1bb, 6th in 1c and 14th in 1d; with 64,
// every 17th, 16th and 70th; with 256, every 272nd, 242nd and 4,584th (some
// 25 colours, each of which costs the tile reference 8.3 million tiles).
size_t SampleStride(const std::string& program, size_t n, size_t sample_size) {
    if (n <= 16) return 1;
    if (const double work = TwoColourWork(program, n)) {
        const size_t stride = static_cast<size_t>(std::ceil(work / TwoColourWork(program, 16)));
        return std::min(stride, sample_size / 16);
    }
    if (program.rfind("kestrel_ordered_dither_2b", 0) == 0) return n <= 37 ? 2 : n <= 64 ? 4 : 100;
    if (program.rfind("kestrel_ordered_dither_3a", 0) == 0) return n <= 37 ? 6 : n <= 64 ? 16 : 1000;
    return n == 256 ? 3 : 1;
}

std::string Hex(uint32_t colour) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%06X", colour);
    return text;
}

class PalettePlan : public testing::TestWithParam<std::tuple<PlanPair, size_t>> {};

TEST_P(PalettePlan, MatchesItsReferenceOnSampleColours) {
    const PlanPair& pair = std::get<0>(GetParam());
    const Palette& palette = *Palettes()[std::get<1>(GetParam())].second;
    const std::vector<uint32_t> sample = EquivalenceColours();
    std::vector<uint32_t> colours;
    const size_t stride = SampleStride(pair.program, palette.size(), sample.size());
    for (size_t n = 0; n < sample.size(); n += stride) colours.push_back(sample[n]);
    const std::vector<uint32_t> differing = ColoursWherePlansDiffer(pair, colours, palette);
    for (size_t n = 0; n < differing.size() && n < 10; ++n)
        ADD_FAILURE() << Hex(differing[n]) << ": " << pair.describe(differing[n], palette);
    EXPECT_TRUE(differing.empty()) << differing.size() << " of " << colours.size() << " sample colours differ";
}

INSTANTIATE_TEST_SUITE_P(Palettes, PalettePlan,
                         testing::Combine(testing::ValuesIn(Pairs()),
                                          testing::Range(size_t{0}, Palettes().size())),
                         [](const testing::TestParamInfo<std::tuple<PlanPair, size_t>>& info) {
                             std::string name = std::get<0>(info.param).program;
                             std::replace(name.begin(), name.end(), '/', '_');
                             return name + "_" + Palettes()[std::get<1>(info.param)].first;
                         });

// Entries 1 (0x8F7787), 5 (0x718979) and 7 (0x9E6E8E) of the equal-luma
// palette share one luma, as do 2 (0x404040) and 4 (0x4B411E); a plan lists
// such entries by ascending index, which is neither colour order nor the
// reverse. Grey is the mean of entries 1 and 5, equally far from both.
const Palette& EqualLumas() {
    for (const auto& [name, palette] : TestPalettes()) {
        if (std::string(name) == "equal_lumas") return *palette;
    }
    std::abort();
}

std::vector<Kernel> Kernels() {
    std::vector<Kernel> kernels = {Kernel::kPortable};
    if (WidestKernel() != Kernel::kPortable) kernels.push_back(WidestKernel());
    return kernels;
}

TEST(EqualLumas, GreedyPlanListsEqualLumasByIndex) {
    const PlanCase cases[] = {
        {0x808080, {{1, 8}, {5, 8}}},
        {0x8A7F80, {{1, 7}, {5, 6}, {7, 3}}},
        {0x464130, {{2, 8}, {4, 8}}},
        {0x606060, {{2, 8}, {1, 5}, {5, 3}}},
    };
    for (Kernel kernel : Kernels()) {
        for (const auto& c : cases) {
            const greedy_plan::Plan plan = greedy_plan::DeviseBestMixingPlan(c.colour, EqualLumas(), kernel);
            EXPECT_EQ(std::vector<uint32_t>(plan.begin(), plan.end()), Expand(c.runs))
                << Hex(c.colour) << ", kernel " << int(kernel);
        }
    }
}

TEST(EqualLumas, PatternPlanListsEqualLumasByIndex) {
    const PlanCase cases[] = {
        {0x808080, {{1, 32}, {5, 32}}},
        {0x8A7F80, {{1, 47}, {5, 17}}},
        {0x606060, {{2, 32}, {1, 16}, {5, 16}}},
    };
    for (Kernel kernel : Kernels()) {
        for (const auto& c : cases) {
            const pattern_plan::PatternPlan plan =
                pattern_plan::DeviseBestMixingPlan(c.colour, EqualLumas(), kernel);
            EXPECT_EQ(std::vector<uint32_t>(plan.begin(), plan.end()), Expand(c.runs))
                << Hex(c.colour) << ", kernel " << int(kernel);
        }
        // Of two entries at equal distance the lower index is nearest.
        EXPECT_EQ(pattern_plan::NearestPaletteEntry(128, 128, 128, EqualLumas(), kernel), 1u);
    }
}

TEST(EqualLumas, GammaLinearPlansListEqualLumasByIndex) {
    const PlanCase greedy[] = {
        {0x808080, {{1, 8}, {5, 8}}},
        {0x606060, {{2, 8}, {4, 2}, {1, 2}, {5, 3}, {7, 1}}},
    };
    const PlanCase split[] = {
        {0x808080, {{1, 8}, {5, 8}}},
        {0x8A7F80, {{5, 8}, {7, 8}}},
        {0x606060, {{0, 6}, {4, 2}, {1, 4}, {5, 4}}},
    };
    for (Kernel kernel : Kernels()) {
        for (const auto& c : greedy) {
            EXPECT_EQ(gamma_greedy_plan::DeviseBestMixingPlan(c.colour, 16, EqualLumas(), kernel), Expand(c.runs))
                << "2b " << Hex(c.colour) << ", kernel " << int(kernel);
        }
        for (const auto& c : split) {
            EXPECT_EQ(tally_split::DeviseBestMixingPlan(c.colour, 16, EqualLumas(), kernel), Expand(c.runs))
                << "3a " << Hex(c.colour) << ", kernel " << int(kernel);
        }
    }
}

// Black and white. 2a shows 0x40 as a quarter white. The pattern dither's
// grey alternates: white is nearer to 128, which then pushes the next
// attempt to 116, nearer to black, which brings it back to 128.
TEST(TwoColours, PlansAreSharesOfBlackAndWhite) {
    const Palette& palette = *TestPalettes()[0].second;
    for (Kernel kernel : Kernels()) {
        SCOPED_TRACE(testing::Message() << "kernel " << int(kernel));
        greedy_plan::Plan greedy = greedy_plan::DeviseBestMixingPlan(0x808080, palette, kernel);
        EXPECT_EQ(std::vector<uint32_t>(greedy.begin(), greedy.end()), Expand({{0, 8}, {1, 8}}));
        greedy = greedy_plan::DeviseBestMixingPlan(0x404040, palette, kernel);
        EXPECT_EQ(std::vector<uint32_t>(greedy.begin(), greedy.end()), Expand({{0, 12}, {1, 4}}));
        const pattern_plan::PatternPlan pattern = pattern_plan::DeviseBestMixingPlan(0x808080, palette, kernel);
        EXPECT_EQ(std::vector<uint32_t>(pattern.begin(), pattern.end()), Expand({{0, 32}, {1, 32}}));
        // In linear light a quarter white comes back as 255 * 0.25^(1/2.2),
        // about 135.8, so 135, nearer grey 128 than three sixteenths (119).
        EXPECT_EQ(gamma_greedy_plan::DeviseBestMixingPlan(0x808080, 16, palette, kernel), Expand({{0, 12}, {1, 4}}));
        // Black and white lie 255000 apart in luma, past the limit: 3a keeps
        // the nearer one, white (luma 127/255 from grey against 128/255).
        EXPECT_EQ(tally_split::DeviseBestMixingPlan(0x808080, 16, palette, kernel), Expand({{1, 16}}));
    }
}

}  // namespace
