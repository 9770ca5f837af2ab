// The shared driver, exercised through kestrel_ordered_dither_1a.
#include <gtest/gtest.h>

#include "colour_model.h"
#include "e2e_support.h"

namespace {

using e2e::ReadPng;
using e2e::RunProgram;

const std::string kProgram = "kestrel_ordered_dither_1a";

// Mid grey's plan is {6, 12} at 42/64: entry 12 where the threshold is below 42.
int GreyIndex(int x, int y) { return ThresholdInteger(x, y) < 42 ? 12 : 6; }

e2e::RunResult Dither(const std::string& in, const std::string& out) {
    return RunProgram(e2e::ProgramPath(kProgram), {kProgram, in, out});
}

TEST(Driver, FlatGreyGivesThePlanPatternAndTheFullPalette) {
    e2e::TempDir tmp;
    // 19 x 13: the last partial tiles use the first columns and rows of the matrix.
    e2e::WriteTrueColourPng(tmp.Path("in.png"), 19, 13, [](int, int) { return 0x808080u; });
    auto run = Dither(tmp.Path("in.png"), tmp.Path("out.png"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");

    auto image = ReadPng(tmp.Path("out.png"));
    ASSERT_TRUE(image.ok);
    ASSERT_TRUE(image.is_palette);
    EXPECT_EQ(image.width, 19);
    EXPECT_EQ(image.height, 13);
    EXPECT_EQ(image.palette, std::vector<uint32_t>(std::begin(pal), std::end(pal)));
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 19; ++x) EXPECT_EQ(image.At(x, y), GreyIndex(x, y)) << x << "," << y;
}

TEST(Driver, OnePixelTakesTheFirstThreshold) {
    e2e::TempDir tmp;
    e2e::WriteTrueColourPng(tmp.Path("in.png"), 1, 1, [](int, int) { return 0x808080u; });
    ASSERT_EQ(Dither(tmp.Path("in.png"), tmp.Path("out.png")).status, 0);
    auto image = ReadPng(tmp.Path("out.png"));
    ASSERT_EQ(image.indices.size(), 1u);
    EXPECT_EQ(image.indices[0], 12);  // threshold 0 < 42
}

TEST(Driver, AlphaPlaysNoPart) {
    e2e::TempDir tmp;
    // Left tile opaque, right tile fully transparent, same colour channels.
    e2e::WriteTrueColourPng(tmp.Path("in.png"), 16, 8, [](int x, int) {
        return (x < 8 ? 0u : 127u << 24) | 0x808080u;
    });
    ASSERT_EQ(Dither(tmp.Path("in.png"), tmp.Path("out.png")).status, 0);
    auto image = ReadPng(tmp.Path("out.png"));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(image.At(x, y), GreyIndex(x, y)) << x << "," << y;
}

TEST(Driver, PaletteSourceIsReadThroughItsColours) {
    e2e::TempDir tmp;
    // Entry 0 of the source is mid grey, entry 1 is palette entry 5.
    e2e::WritePalettePng(tmp.Path("in.png"), 16, 8, {0x808080, pal[5]},
                         [](int x, int) { return x < 8 ? 0 : 1; });
    ASSERT_EQ(Dither(tmp.Path("in.png"), tmp.Path("out.png")).status, 0);
    auto image = ReadPng(tmp.Path("out.png"));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(image.At(x, y), x < 8 ? GreyIndex(x, y) : 5);
}

}  // namespace
