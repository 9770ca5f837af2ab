// Every registered fast plan strategy against its straightforward reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "gamma_greedy_plan.h"
#include "gamma_greedy_plan_reference.h"
#include "plan_equivalence.h"
#include "tally_split.h"
#include "tally_split_reference.h"
#include "test_palettes.h"

// Names the pair by its program in test names and messages.
void PrintTo(const PlanPair& pair, std::ostream* out) {
    *out << pair.program;
}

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
        ADD_FAILURE() << Hex(differing[n]) << ": " << pair.describe(differing[n], DefaultPalette());
    EXPECT_TRUE(differing.empty()) << differing.size() << " sample colours differ";
}

INSTANTIATE_TEST_SUITE_P(Programs, FastPlan, testing::ValuesIn(PlanPairs()),
                         [](const testing::TestParamInfo<PlanPair>& info) {
                             std::string name = info.param.program;
                             std::replace(name.begin(), name.end(), '/', '_');
                             return name;
                         });

// Other plan lengths reach counts above 8, odd tallies of other sizes and
// single copies at other passes; the row loop passes 16 only. On the fixed
// palette, and on two others with fewer colours and lengths (the references
// are slow there): colours that share lumas, and more than 16 colours.
TEST(FastPlan, GammaLinearPlansAtOtherLengths) {
    std::vector<uint32_t> sample(std::begin(pal), std::end(pal));
    std::mt19937 generator(7);
    for (int n = 0; n < 1000; ++n) sample.push_back(generator() & 0xFFFFFF);
    std::vector<Kernel> kernels = {Kernel::kPortable};
    if (WidestKernel() != Kernel::kPortable) kernels.push_back(WidestKernel());
    auto test_palette = [](const std::string& name) {
        for (const auto& [test_name, palette] : TestPalettes())
            if (name == test_name) return palette;
        return static_cast<const Palette*>(nullptr);
    };
    struct Case {
        const char* name;
        const Palette* palette;
        size_t colours;
        std::vector<uint64_t> lengths;
    };
    const Case cases[] = {
        {"fixed", &DefaultPalette(), sample.size(), {1, 2, 3, 7, 9, 24, 40}},
        {"equal_lumas", test_palette("equal_lumas"), 300, {1, 2, 3, 7, 9, 24, 40}},
        {"random_64", test_palette("random_64"), 100, {3, 24}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.palette) << c.name;
        const Palette& palette = *c.palette;
        const std::vector<uint32_t> colours(sample.begin(), sample.begin() + c.colours);
        for (uint64_t length : c.lengths) {
            for (Kernel kernel : kernels) {
                SCOPED_TRACE(testing::Message() << c.name << ", length " << length << ", kernel " << int(kernel));
                std::vector<uint32_t> differing = ColoursFailing(colours, [&palette, length, kernel](uint32_t colour) {
                    return gamma_greedy_plan::DeviseBestMixingPlan(colour, length, palette, kernel) ==
                           gamma_greedy_plan_reference::DeviseBestMixingPlan(colour, length, palette);
                });
                EXPECT_TRUE(differing.empty()) << "greedy: " << differing.size() << " differ";
                differing = ColoursFailing(colours, [&palette, length, kernel](uint32_t colour) {
                    return tally_split::DeviseBestMixingPlan(colour, length, palette, kernel) ==
                           tally_split_reference::DeviseBestMixingPlan(colour, length, palette);
                });
                EXPECT_TRUE(differing.empty()) << "tally: " << differing.size() << " differ";
            }
        }
    }
}

// The comparison must be able to fail: a fast path wrong for one colour is
// caught at that colour and no other.
MixingPlan Reference(uint32_t colour) {
    return {{colour & 15, 3}, 0.25};
}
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

// Plan lists, as the multi-colour programs return them.
std::vector<uint32_t> ListReference(uint32_t colour) {
    return {colour & 15, 2, 9};
}
std::vector<uint32_t> ListOneShort(uint32_t colour) {
    std::vector<uint32_t> list = ListReference(colour);
    if (colour == 0xFFFFFF) list.pop_back();
    return list;
}

TEST(PlanEquivalence, FindsExactlyTheDifferingColours) {
    const std::vector<uint32_t> colours = EquivalenceColours();
    const PlanPair ratio = MakePlanPair<WrongAtOneColour, Reference>("ratio");
    EXPECT_EQ(ColoursWherePlansDiffer(ratio, colours), std::vector<uint32_t>{0x808080});
    EXPECT_EQ(ratio.describe(0x808080, DefaultPalette()), "fast {0, 3, 0, 0} ratio 0.5, reference {0, 3, 0, 0} ratio 0.25");
    EXPECT_EQ(ColoursWherePlansDiffer(MakePlanPair<SwapsColours, Reference>("pair"), colours),
              std::vector<uint32_t>{0x000000});
    EXPECT_TRUE(
        ColoursWherePlansDiffer(MakePlanPair<Reference, Reference>("same"), colours).empty());

    const PlanPair lists = MakePlanPair<ListOneShort, ListReference>("list");
    EXPECT_EQ(ColoursWherePlansDiffer(lists, colours), std::vector<uint32_t>{0xFFFFFF});
    EXPECT_EQ(lists.describe(0xFFFFFF, DefaultPalette()), "fast {15, 2}, reference {15, 2, 9}");
    EXPECT_NE(lists.fast(0xFFFFFF, DefaultPalette()), lists.reference(0xFFFFFF, DefaultPalette()));
}

TEST(PlanEquivalence, SampleCoversPaletteNeighboursGreysCubeAndCellFaces) {
    const std::vector<uint32_t> colours = EquivalenceColours();
    const uint32_t expected[] = {0x080000, 0x060000, 0x0A0202, 0xFEFCE4, 0x000000,
                                 0x7F7F7F, 0xFFFFFF, 0x0F1E2D, 0xFF00F0};
    for (uint32_t colour : expected) {
        EXPECT_NE(std::find(colours.begin(), colours.end(), colour), colours.end()) << Hex(colour);
    }
    // Every cell of 8 x 8 x 8 colours has one of its corners in the sample.
    std::vector<bool> cornered(32 * 32 * 32);
    auto on_face = [](int v) { return v % 8 == 0 || v % 8 == 7; };
    for (uint32_t c : colours) {
        const int r = Red(c), g = Green(c), b = Blue(c);
        if (on_face(r) && on_face(g) && on_face(b)) cornered[(r / 8 * 32 + g / 8) * 32 + b / 8] = true;
    }
    EXPECT_EQ(std::count(cornered.begin(), cornered.end(), false), 0) << "cells without a corner";
    EXPECT_GT(colours.size(), 110000u);
    EXPECT_EQ(colours, EquivalenceColours());  // deterministic
}

}  // namespace
