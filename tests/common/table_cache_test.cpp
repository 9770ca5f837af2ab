// The palettes' tables under their budget: what calls leave behind keeps to
// it, the least recently used palette's go first (the default palette's
// too), a palette in use keeps its own, a release drops all that no call
// uses, and a result never depends on any of it.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api_support.h"
#include "palette.h"
#include "row_loop.h"

namespace {

// Sets the budget for one test, and drops what the others left.
struct Budget {
    explicit Budget(size_t bytes) : saved(table_budget.exchange(bytes)) { ReleaseTables(); }
    ~Budget() {
        table_budget = saved;
        ReleaseTables();
    }
    size_t saved;
};

bool HoldsTables(const Palette& palette) {
    for (const auto& key : palette.tables.key)
        if (key.load()) return true;
    return false;
}

const Strategy& StrategyOf(const char* label) {
    for (int n = 0; n < od_api::kStrategyCount; ++n)
        if (std::string(kStrategyRegistry[n].label) == label) return *od_api::kStrategies[n].strategy;
    throw std::invalid_argument(label);
}

// A 256 x 256 noise block of 2,000 colours through the strategy: the
// by-colour path, whose plans read the palette's tables.
std::vector<uint8_t> Dither(const Palette& palette, const char* label) {
    const uint32_t width = 256, height = 256;
    std::vector<uint8_t> pixels(size_t{width} * height * 3), indices(size_t{width} * height);
    uint32_t v = 7;
    for (size_t i = 0; i < size_t{width} * height; ++i) {
        v = v * 1103515245u + 12345u;
        const uint32_t c = (v >> 8) % 2000 * 0x0A0B07u;
        pixels[3 * i] = c >> 16 & 0xFF;
        pixels[3 * i + 1] = c >> 8 & 0xFF;
        pixels[3 * i + 2] = c & 0xFF;
    }
    std::vector<const uint8_t*> rows(height);
    std::vector<uint8_t*> out(height);
    for (uint32_t y = 0; y < height; ++y) {
        rows[y] = pixels.data() + size_t{y} * width * 3;
        out[y] = indices.data() + size_t{y} * width;
    }
    const PixelBlock block = {rows.data(), PixelForm::kRgb, out.data(), width, height, 0, 0};
    EXPECT_EQ(DitherBlock(block, palette, StrategyOf(label), 2), LoopStatus::kDone);
    return indices;
}

std::unique_ptr<Palette> Greys(uint32_t n, uint32_t step) {
    std::vector<uint32_t> colours;
    for (uint32_t i = 0; i < n; ++i) colours.push_back((i * step) * 0x010101u);
    std::string reason;
    return MakePalette(colours.data(), colours.size(), &reason);
}

TEST(TableCache, CallsLeaveAtMostTheBudgetDroppingTheLeastRecentlyUsedFirst) {
    const Budget roomy(size_t{1} << 40);
    const auto a = Greys(16, 17), b = Greys(16, 16), c = Greys(16, 15);
    const Palette* const palettes[] = {a.get(), b.get(), c.get(), &DefaultPalette()};
    for (const char* label : {"1a", "2b", "tessel"}) {
        // Each palette's tables and result, measured alone.
        std::vector<size_t> bytes;
        std::vector<std::vector<uint8_t>> results;
        for (const Palette* palette : palettes) {
            results.push_back(Dither(*palette, label));
            bytes.push_back(HeldTableBytes());
            ASSERT_GT(bytes.back(), 0u) << label;
            EXPECT_EQ(ReleaseTables(), bytes.back()) << label;
            EXPECT_EQ(HeldTableBytes(), 0u) << label;
            EXPECT_FALSE(HoldsTables(*palette)) << label;
        }
        // Room for any two palettes' tables, not for three.
        size_t two = 0, three = SIZE_MAX;
        for (size_t i = 0; i < 4; ++i)
            for (size_t j = i + 1; j < 4; ++j) {
                two = std::max(two, bytes[i] + bytes[j]);
                for (size_t k = j + 1; k < 4; ++k) three = std::min(three, bytes[i] + bytes[j] + bytes[k]);
            }
        ASSERT_LT(two, three) << label;
        table_budget = two;
        EXPECT_EQ(Dither(*b, label), results[1]) << label;
        EXPECT_EQ(Dither(*c, label), results[2]) << label;
        EXPECT_TRUE(HoldsTables(*b) && HoldsTables(*c)) << label;
        EXPECT_EQ(Dither(*b, label), results[1]) << label;  // c is now the least recently used
        EXPECT_EQ(Dither(DefaultPalette(), label), results[3]) << label;
        EXPECT_LE(HeldTableBytes(), two) << label;
        EXPECT_FALSE(HoldsTables(*c)) << label << ": the least recently used stayed";
        EXPECT_TRUE(HoldsTables(*b) && HoldsTables(DefaultPalette())) << label;
        // The default palette's go like any other's.
        EXPECT_EQ(Dither(*a, label), results[0]) << label;
        EXPECT_EQ(Dither(*c, label), results[2]) << label;
        EXPECT_LE(HeldTableBytes(), two) << label;
        EXPECT_FALSE(HoldsTables(DefaultPalette()) || HoldsTables(*b)) << label << ": an older palette's stayed";
        EXPECT_TRUE(HoldsTables(*a) && HoldsTables(*c)) << label;
        table_budget = size_t{1} << 40;
        ReleaseTables();
    }
}

TEST(TableCache, APaletteInUseKeepsItsTables) {
    const Budget none(0);
    const auto a = Greys(32, 8), b = Greys(32, 7), c = Greys(32, 6);
    {
        const TableUse in_use(*a);
        const std::vector<uint8_t> first = Dither(*a, "2b");
        EXPECT_TRUE(HoldsTables(*a)) << "dropped while another call uses the palette";
        // The last palette used stays, past the budget, until another's call.
        Dither(*b, "2b");
        EXPECT_TRUE(HoldsTables(*b)) << "the last palette used did not stay";
        Dither(*c, "2b");
        EXPECT_FALSE(HoldsTables(*b)) << "kept past a budget of 0";
        EXPECT_TRUE(HoldsTables(*a) && HoldsTables(*c));
        EXPECT_GT(ReleaseTables(), 0u);
        EXPECT_FALSE(HoldsTables(*c));
        EXPECT_TRUE(HoldsTables(*a)) << "a release dropped tables in use";
        EXPECT_EQ(Dither(*a, "2b"), first);
    }
    Dither(*b, "2b");
    EXPECT_FALSE(HoldsTables(*a)) << "kept once no call used it";
}

TEST(TableCache, AFreedPaletteLeavesNothingListed) {
    const Budget roomy(size_t{1} << 40);
    {
        const auto a = Greys(8, 30);
        Dither(*a, "3a");
        EXPECT_GT(HeldTableBytes(), 0u);
    }
    EXPECT_EQ(HeldTableBytes(), 0u);
    EXPECT_EQ(ReleaseTables(), 0u);
}

}  // namespace
