// Each two-colour program dithers with its own strategy.
#include <gtest/gtest.h>

#include "colour_model.h"
#include "e2e_support.h"

namespace {

e2e::PaletteImage DitherFlat(const std::string& program, uint32_t colour, int width, int height) {
    e2e::TempDir tmp;
    e2e::WriteTrueColourPng(tmp.Path("in.png"), width, height, [=](int, int) { return colour; });
    auto run = e2e::RunProgram(e2e::ProgramPath(program), {program, tmp.Path("in.png"),
                                                           tmp.Path("out.png")});
    EXPECT_EQ(run.status, 0) << program << ": " << run.err;
    return e2e::ReadPng(tmp.Path("out.png"));
}

// Mid grey mixes 6 and 12 in every program, each at its own ratio k/64:
// entry 12 where the threshold is below k.
TEST(TwoColourPrograms, FlatGreyShowsEachProgramsMix) {
    const struct { const char* program; unsigned k; } cases[] = {
        {"kestrel_ordered_dither_1ba", 42},
        {"kestrel_ordered_dither_1bb", 37},
        {"kestrel_ordered_dither_1c", 34},
        {"kestrel_ordered_dither_1d", 34},
    };
    for (const auto& c : cases) {
        auto image = DitherFlat(c.program, 0x808080, 9, 9);
        ASSERT_TRUE(image.ok) << c.program;
        EXPECT_EQ(image.palette, std::vector<uint32_t>(std::begin(pal), std::end(pal)));
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 9; ++x)
                EXPECT_EQ(image.At(x, y), ThresholdInteger(x, y) < c.k ? 12 : 6)
                    << c.program << " " << x << "," << y;
    }
}

// The tile plan {8, 1, 4, 8} starts at the top-left pixel and repeats every
// two pixels; odd sizes end on a partial tile.
TEST(TwoColourPrograms, FlatAreaTiledByPixelParity) {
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

}  // namespace
