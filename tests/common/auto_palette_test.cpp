// The palette chosen from the picture: the picture's own colours when it has
// few, colours reaching its gamut's edges when it has many, and the same
// palette whatever the pixels' order or the number of threads.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "auto_palette.h"
#include "colour_model.h"

namespace {

std::vector<uint8_t> Rgb(const std::vector<uint32_t>& colours) {
    std::vector<uint8_t> bytes;
    for (uint32_t c : colours) bytes.insert(bytes.end(), {uint8_t(Red(c)), uint8_t(Green(c)), uint8_t(Blue(c))});
    return bytes;
}

std::vector<uint32_t> Choose(const std::vector<uint8_t>& pixels, size_t bytes_per_pixel, size_t n,
                             bool skip_transparent = false, unsigned threads = 0) {
    ColourHistogram histogram;
    const uint32_t width = static_cast<uint32_t>(pixels.size() / bytes_per_pixel);
    AddPixels(&histogram, pixels.data(), bytes_per_pixel, pixels.size(), width, 1, skip_transparent);
    return PaletteFromHistogram(histogram, n, threads);
}

// Every colour of a 32-level RGB grid: a picture that fills the whole cube.
std::vector<uint32_t> Cube() {
    std::vector<uint32_t> colours;
    for (uint32_t r = 4; r < 256; r += 8)
        for (uint32_t g = 4; g < 256; g += 8)
            for (uint32_t b = 4; b < 256; b += 8) colours.push_back(r << 16 | g << 8 | b);
    return colours;
}

// A photo-like spread: smooth gradients with noise, every box of the
// histogram busy.
std::vector<uint32_t> Photo(size_t count) {
    std::mt19937 generator(7);
    std::vector<uint32_t> colours;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t r = (i * 7) % 256, g = (i / 256 * 3 + generator() % 40) % 256, b = generator() % 256;
        colours.push_back(r << 16 | g << 8 | b);
    }
    return colours;
}

bool InLumaOrder(const std::vector<uint32_t>& colours) {
    auto luma = [](uint32_t c) { return 299 * Red(c) + 587 * Green(c) + 114 * Blue(c); };
    for (size_t i = 1; i < colours.size(); ++i)
        if (luma(colours[i - 1]) > luma(colours[i]) ||
            (luma(colours[i - 1]) == luma(colours[i]) && colours[i - 1] >= colours[i]))
            return false;
    return true;
}

TEST(AutoPalette, FewColoursAreThePicturesOwn) {
    struct Case {
        std::vector<uint32_t> pixels;
        size_t n;
        std::vector<uint32_t> palette;
    };
    const Case cases[] = {
        // Colours of one histogram box are told apart; repeats count once.
        {{0x102030, 0x102031, 0x102030}, 4, {0x102030, 0x102031}},
        {{0xFFFFFF, 0xFF0000, 0x000000, 0xFF0000}, 3, {0x000000, 0xFF0000, 0xFFFFFF}},
        // A flat picture gets the far end of the grey scale beside its colour.
        {{0x202020, 0x202020}, 16, {0x202020, 0xFFFFFF}},
        {{0xE0E0E0}, 2, {0x000000, 0xE0E0E0}},
        // Close colours share a box of the histogram and still come out
        // each as itself: ten with room for sixteen, four with room for four.
        {{0x808080, 0x818080, 0x808180, 0x808081, 0x828282, 0x838180, 0x848586, 0x878787, 0x868180, 0x808487},
         16,
         {0x808080, 0x808081, 0x818080, 0x808180, 0x838180, 0x828282, 0x868180, 0x808487, 0x848586, 0x878787}},
        {{0x101010, 0x111010, 0x101110, 0x101011}, 4, {0x101010, 0x101011, 0x111010, 0x101110}},
        {{0x101010, 0x111010, 0x101110, 0x101011}, 5, {0x101010, 0x101011, 0x111010, 0x101110}},
    };
    for (const Case& c : cases) EXPECT_EQ(Choose(Rgb(c.pixels), 3, c.n), c.palette) << c.n;
}

// Exactly n distinct colours, all in a few boxes, are the picture's own.
TEST(AutoPalette, TheBoundIsExactAtEveryPaletteSize) {
    for (size_t n : {2, 3, 16, 255, 256}) {
        std::vector<uint32_t> own;
        for (uint32_t i = 0; i < n; ++i) own.push_back(0x400000 | (i / 17) << 8 | (i % 17));
        std::vector<uint32_t> chosen = Choose(Rgb(own), 3, n);
        std::sort(chosen.begin(), chosen.end());
        std::sort(own.begin(), own.end());
        EXPECT_EQ(chosen, own) << n;
    }
}

// More colours than n, all in one cell of 8 x 8 x 8 values: fewer than n
// come out, every one inside that cell (the documented exception).
TEST(AutoPalette, ColoursCrowdedIntoOneCellGiveFewerThanN) {
    std::vector<uint32_t> crowded;
    for (uint32_t i = 0; i < 300; ++i) crowded.push_back(0x400000 | (i >> 6) << 8 | (i & 7) << 0 | ((i >> 3) & 7) << 16);
    const std::vector<uint32_t> palette = Choose(Rgb(crowded), 3, 16);
    EXPECT_GE(palette.size(), 2u);
    EXPECT_LT(palette.size(), 16u);
    for (uint32_t c : palette) EXPECT_EQ(c & 0xF8F8F8, 0x400000u) << std::hex << c;
}

TEST(AutoPalette, ManyColoursGiveNDistinctColoursInLumaOrder) {
    const std::vector<uint8_t> pixels = Rgb(Photo(60000));
    for (size_t n : {2, 3, 16, 64, 256}) {
        std::vector<uint32_t> palette = Choose(pixels, 3, n);
        ASSERT_EQ(palette.size(), n);
        EXPECT_TRUE(InLumaOrder(palette)) << n;
        std::sort(palette.begin(), palette.end());
        EXPECT_EQ(std::adjacent_find(palette.begin(), palette.end()), palette.end()) << n;
    }
}

// Cluster centres of the cube's eight octants lie at 66 and 194 on each
// channel; mixes of those could not reach the cube's corners, so the chosen
// colours lie further out.
TEST(AutoPalette, ReachesPastClusterCentresTowardTheGamutsEdges) {
    const std::vector<uint32_t> palette = Choose(Rgb(Cube()), 3, 8);
    ASSERT_EQ(palette.size(), 8u);
    for (uint32_t c : palette)
        for (uint32_t channel : {Red(c), Green(c), Blue(c)})
            EXPECT_TRUE(channel < 60 || channel > 196) << std::hex << c;
}

TEST(AutoPalette, SameForAnyPixelOrderAndThreadCount) {
    std::vector<uint32_t> colours = Photo(100000);
    const std::vector<uint32_t> expected = Choose(Rgb(colours), 3, 64);
    std::shuffle(colours.begin(), colours.end(), std::mt19937(3));
    EXPECT_EQ(Choose(Rgb(colours), 3, 64), expected);
    for (unsigned t : {1u, 3u, 8u}) EXPECT_EQ(Choose(Rgb(colours), 3, 64, false, t), expected) << t << " threads";
}

TEST(AutoPalette, TransparentPixelsLeftOutOnlyWhenAsked) {
    // Opaque, alpha 128 (kept), then a red at 127 and 0 that must not claim
    // an entry.
    const std::vector<uint8_t> pixels = {0x10, 0x00, 0x10, 255, 0xF0, 0x00, 0x10, 128,
                                         0xFF, 0x00, 0x00, 127, 0xFF, 0x00, 0x00, 0};
    EXPECT_EQ(Choose(pixels, 4, 4, true), (std::vector<uint32_t>{0x100010, 0xF00010}));
    EXPECT_EQ(Choose(pixels, 4, 4, false), (std::vector<uint32_t>{0x100010, 0xF00010, 0xFF0000}));
}

TEST(AutoPalette, NothingLeftGivesBlackAndWhite) {
    const std::vector<uint8_t> transparent = {0x40, 0x50, 0x60, 0};
    EXPECT_EQ(Choose(transparent, 4, 16, true), (std::vector<uint32_t>{0x000000, 0xFFFFFF}));
}

}  // namespace
