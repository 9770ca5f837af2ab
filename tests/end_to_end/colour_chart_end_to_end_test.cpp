// One small chart of colours on which no two of the nine programs give the
// same image, each program's image pinned in tests/expected/PROGRAM.txt: a
// program wired to another's strategy, or a strategy whose plan changes at
// any colour of the chart, fails here. Flat fixtures cannot tell them apart,
// since several strategies share a plan for a grey or a palette midpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "colour_model.h"
#include "e2e_support.h"
#include "strategy_registry.h"

namespace {

constexpr int kWidth = 24, kHeight = 16;

// The channel-wise means of all 120 pairs of palette entries, where the
// two-colour programs differ in ratio and pair and the multi-colour ones in
// how they split; the 16 greys 0x000000, 0x111111 ... 0xFFFFFF; then colours
// from a fixed-seed generator. One pixel each, so every colour meets its own
// threshold.
std::vector<uint32_t> ChartColours() {
    std::vector<uint32_t> colours;
    for (int i = 0; i < 16; ++i) {
        for (int j = i + 1; j < 16; ++j) {
            const uint32_t a = pal[i], b = pal[j];
            colours.push_back(uint32_t((Red(a) + Red(b)) / 2) << 16 | uint32_t((Green(a) + Green(b)) / 2) << 8 |
                              uint32_t((Blue(a) + Blue(b)) / 2));
        }
    }
    for (uint32_t v = 0; v < 256; v += 17) colours.push_back(v * 0x010101);
    std::mt19937 generator(12);
    while (colours.size() < kWidth * kHeight) colours.push_back(generator() & 0xFFFFFF);
    return colours;
}

// The image's palette indices in the pinned files' form: one hex digit a
// pixel, one row a line.
std::string IndexRows(const e2e::PaletteImage& image) {
    std::string rows;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) rows += "0123456789abcdef"[image.At(x, y) & 15];
        rows += '\n';
    }
    return rows;
}

std::string PinPath(const std::string& program) { return std::string(EXPECTED_DIR) + "/" + program + ".txt"; }

// The pinned rows of a program: its file without the comment lines; "" for
// none.
std::string PinnedRows(const std::string& program) {
    if (!e2e::FileExists(PinPath(program))) return "";
    const std::string text = e2e::ReadFile(PinPath(program));
    std::string rows;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text[at] != '#') rows += text.substr(at, end - at);
        at = end;
    }
    return rows;
}

// The program's image of the chart.
e2e::PaletteImage ChartImage(const std::string& program) {
    e2e::TempDir tmp;
    const std::vector<uint32_t> colours = ChartColours();
    e2e::WriteTrueColourPng(tmp.Path("chart.png"), kWidth, kHeight,
                            [&](int x, int y) { return colours[y * kWidth + x]; });
    auto run = e2e::RunProgram(e2e::ProgramPath(program), {program, tmp.Path("chart.png"), tmp.Path("out.png")});
    EXPECT_EQ(run.status, 0) << program << ": " << run.err;
    return e2e::ReadPng(tmp.Path("out.png"));
}

TEST(ColourChart, ChartHoldsDistinctColours) {
    std::vector<uint32_t> colours = ChartColours();
    ASSERT_EQ(colours.size(), size_t(kWidth * kHeight));
    EXPECT_EQ(colours[0], 0x140D05u);          // entries 0 and 1
    EXPECT_EQ(colours[119], 0xFCF0A8u);        // entries 14 and 15
    EXPECT_EQ(colours[120 + 8], 0x888888u);    // the ninth grey
    std::sort(colours.begin(), colours.end());
    EXPECT_EQ(std::adjacent_find(colours.begin(), colours.end()), colours.end());
}

class ChartProgram : public testing::TestWithParam<size_t> {};

// On a mismatch the message holds the program's rows as the file holds them;
// where a change of output is meant (or for a new program), UPDATE_PINS=1 in
// the environment writes them into tests/expected/ instead.
TEST_P(ChartProgram, GivesItsPinnedImage) {
    const std::string program = e2e::BuiltPrograms()[GetParam()];
    const e2e::PaletteImage image = ChartImage(program);
    ASSERT_TRUE(image.ok && image.is_palette) << program;
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kHeight);
    EXPECT_EQ(image.palette, std::vector<uint32_t>(std::begin(pal), std::end(pal)));
    const std::string pinned = PinnedRows(program), rows = IndexRows(image);
    const char* update = std::getenv("UPDATE_PINS");
    if (update && std::string(update) == "1") {
        if (rows != pinned)
            e2e::WriteFile(PinPath(program),
                           "# " + program + " on the colour chart of colour_chart_end_to_end_test.cpp: the palette\n"
                           "# index of each pixel, one hex digit a pixel, one row of the image a line.\n" + rows);
        return;
    }
    ASSERT_EQ(pinned.size(), size_t((kWidth + 1) * kHeight))
        << "no pinned image of " << kWidth << " x " << kHeight << " in " << PinPath(program)
        << "; UPDATE_PINS=1 sh scripts/test.sh -R ChartProgram writes it from this build: the image now:\n"
        << rows;
    if (rows == pinned) return;
    int differing = 0, first = -1;
    for (size_t n = 0; n < std::min(pinned.size(), rows.size()); ++n) {
        if (pinned[n] == rows[n]) continue;
        ++differing;
        if (first < 0) first = static_cast<int>(n);
    }
    ADD_FAILURE() << program << ": " << differing << " pixels differ from the pinned image, the first at "
                  << first % (kWidth + 1) << "," << first / (kWidth + 1) << " (pinned " << pinned[first]
                  << ", now " << rows[first] << "); where that is meant, UPDATE_PINS=1 sh scripts/test.sh -R "
                  << "ChartProgram pins it; the image now:\n"
                  << rows;
}

INSTANTIATE_TEST_SUITE_P(Built, ChartProgram, testing::Range(size_t{0}, e2e::BuiltPrograms().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return e2e::BuiltPrograms()[info.param];
                         });

// Every pair of programs differs at many pixels of the chart, so swapping
// any two strategies changes an image wherever it is checked.
TEST(ColourChart, NoTwoProgramsGiveTheSameImage) {
    const std::vector<std::string> programs = e2e::BuiltPrograms();
    ASSERT_EQ(programs.size(), static_cast<size_t>(kStrategyRegistrySize));
    std::vector<e2e::PaletteImage> images;
    for (const std::string& program : programs) images.push_back(ChartImage(program));
    for (size_t a = 0; a < programs.size(); ++a) {
        for (size_t b = a + 1; b < programs.size(); ++b) {
            ASSERT_EQ(images[a].indices.size(), size_t(kWidth * kHeight)) << programs[a];
            ASSERT_EQ(images[b].indices.size(), size_t(kWidth * kHeight)) << programs[b];
            int differing = 0;
            for (int n = 0; n < kWidth * kHeight; ++n) differing += images[a].indices[n] != images[b].indices[n];
            EXPECT_GE(differing, 10) << programs[a] << " and " << programs[b];
        }
    }
}

}  // namespace
