// Each program dithers with its own strategy: a flat area shows the plan
// that strategy returns, by threshold (or, in 1d, by 2x2 tile), in the
// fixed palette or in the one given with -p.
#include <gtest/gtest.h>

#include "colour_model.h"
#include "e2e_support.h"

namespace {

e2e::PaletteImage DitherFlat(const std::string& program, uint32_t colour, int width, int height,
                             const char* palette = nullptr) {
    e2e::TempDir tmp;
    const std::string in = tmp.Path("in.png"), out = tmp.Path("out.png");
    e2e::WriteTrueColourPng(in, width, height, [=](int, int) { return colour; });
    auto run = palette ? e2e::RunWithPalette(program, palette, in, out)
                       : e2e::RunProgram(e2e::ProgramPath(program), {program, in, out});
    EXPECT_EQ(run.status, 0) << program << ": " << run.err;
    return e2e::ReadPng(out);
}

// Entry `below` where the threshold is below k, entry `above` elsewhere.
struct FlatAreaCase {
    const char* program;
    uint32_t colour;
    int width, height;
    unsigned k;
    int below, above;
};

TEST(Programs, FlatAreaShowsThePlanByThreshold) {
    const FlatAreaCase cases[] = {
        // Mid grey mixes 6 and 12 in every two-colour program, each at its
        // own ratio k/64.
        {"kestrel_ordered_dither_1ba", 0x808080, 9, 9, 42, 12, 6},
        {"kestrel_ordered_dither_1bb", 0x808080, 9, 9, 37, 12, 6},
        {"kestrel_ordered_dither_1c", 0x808080, 9, 9, 34, 12, 6},
        {"kestrel_ordered_dither_1d", 0x808080, 9, 9, 34, 12, 6},
        {"kestrel_ordered_dither_2a", 0xA99A91, 8, 8, 32, 12, 11},
        // A 19-entry plan: its one darker entry takes 4 of the 64 thresholds.
        {"kestrel_ordered_dither_2b", 0xFFFFCC, 8, 8, 4, 14, 15},
        {"kestrel_ordered_dither_3a", 0x808080, 8, 8, 32, 6, 12},
        // 32 copies of entry 12, then 32 of entry 11; 11 x 10 ends on
        // partial tiles at the right and bottom edges.
        {"tessel_pattern_dither", 0xA99A91, 11, 10, 32, 12, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        auto image = DitherFlat(c.program, c.colour, c.width, c.height);
        ASSERT_TRUE(image.ok);
        ASSERT_TRUE(image.is_palette);
        EXPECT_EQ(image.palette, std::vector<uint32_t>(std::begin(pal), std::end(pal)));
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                EXPECT_EQ(image.At(x, y), ThresholdInteger(x, y) < c.k ? c.below : c.above) << x << "," << y;
    }
}

// The tile plan {8, 1, 4, 8} starts at the top-left pixel and repeats every
// two pixels; odd sizes end on a partial tile.
TEST(Programs, TilePlanFollowsPixelParity) {
    auto image = DitherFlat("kestrel_ordered_dither_1d", 0x123456, 7, 5);
    ASSERT_TRUE(image.ok);
    ASSERT_EQ(image.width, 7);
    ASSERT_EQ(image.height, 5);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) {
            const int expected = y % 2 == 0 ? (x % 2 == 0 ? 8 : 1) : (x % 2 == 0 ? 4 : 8);
            EXPECT_EQ(image.At(x, y), expected) << x << "," << y;
        }
    }
}

// With -p the plan is made from the given colours, listed by their lumas:
// white comes first in this palette, yet the darker half of grey's plan is
// black.
TEST(Programs, GivenPaletteMakesThePlan) {
    for (const char* program : {"kestrel_ordered_dither_2a", "tessel_pattern_dither"}) {
        SCOPED_TRACE(program);
        auto image = DitherFlat(program, 0x808080, 8, 8, "#FFFFFF,#000000");
        ASSERT_TRUE(image.ok);
        EXPECT_EQ(image.palette, (std::vector<uint32_t>{0xFFFFFF, 0x000000}));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) EXPECT_EQ(image.At(x, y), ThresholdInteger(x, y) < 32 ? 1 : 0) << x << "," << y;
    }
}

}  // namespace
