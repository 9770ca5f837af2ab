// od_release_tables through the shared library: it frees what the calls
// built (the default palette's too), frees nothing twice, and the calls
// after it give the same indices.
#include "ordered_dither.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(LibraryTables, ReleasedTablesAreBuiltAgainForTheSameResult) {
    const uint32_t width = 256, height = 256;
    std::vector<uint8_t> pixels(size_t{width} * height * 3);
    uint32_t v = 3;
    for (uint8_t& byte : pixels) byte = static_cast<uint8_t>((v = v * 1103515245u + 12345u) >> 16);
    const uint32_t greys[] = {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF};
    od_palette* four = nullptr;
    char err[256];
    ASSERT_EQ(od_palette_new_ex(greys, 4, &four, err, sizeof err), OD_OK) << err;
    for (const od_palette* palette : {od_default_palette(), static_cast<const od_palette*>(four)}) {
        for (const char* label : {"1a", "1d", "tessel"}) {
            const int strategy = od_strategy_find(label);
            std::vector<uint8_t> first(size_t{width} * height), again(first.size());
            (void)od_release_tables();
            ASSERT_EQ(od_dither(strategy, palette, pixels.data(), OD_RGB8, width * 3, width, height, 0, 0,
                                first.data(), width, 2, err, sizeof err),
                      OD_OK)
                << err;
            EXPECT_GT(od_release_tables(), 0u) << label << ": nothing freed";
            EXPECT_EQ(od_release_tables(), 0u) << label << ": freed twice";
            ASSERT_EQ(od_dither(strategy, palette, pixels.data(), OD_RGB8, width * 3, width, height, 0, 0,
                                again.data(), width, 2, err, sizeof err),
                      OD_OK)
                << err;
            EXPECT_EQ(again, first) << label;
        }
    }
    od_palette_free(four);
}

}  // namespace
