// od_average_blocks: the picture averaged over N x N blocks, the last row
// and column of blocks over the pixels they have, each byte rounded half up.
#include "ordered_dither.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<uint8_t> Reduce(const std::vector<uint8_t>& pixels, od_format format, uint32_t width, uint32_t height,
                            unsigned n, int* code = nullptr) {
    const uint32_t across = (width + n - 1) / n, down = (height + n - 1) / n;
    std::vector<uint8_t> reduced(size_t{across} * down * format, 0xEE);
    char err[256];
    const int result = od_average_blocks(pixels.data(), format, size_t{width} * format, width, height, n,
                                         reduced.data(), size_t{across} * format, err, sizeof err);
    if (code) *code = result;
    EXPECT_TRUE(code || result == OD_OK) << err;
    return reduced;
}

// Hand-worked blocks, where the rounding shows.
TEST(PixelSize, BlocksAreAveragedAndRoundedHalfUp) {
    struct Case {
        const char* what;
        od_format format;
        uint32_t width, height;
        unsigned n;
        std::vector<uint8_t> pixels, reduced;
    };
    const Case cases[] = {
        // 0 and 1 average to 0.5, which rounds up; 0, 0, 1 to 1/3, down.
        {"a half rounds up", OD_RGB8, 2, 1, 2, {0, 10, 255, 1, 11, 254}, {1, 11, 255}},
        {"a third rounds down", OD_RGB8, 3, 1, 3, {0, 0, 0, 0, 0, 0, 1, 2, 3}, {0, 1, 1}},
        {"two thirds round up", OD_RGB8, 3, 1, 3, {0, 0, 0, 1, 1, 1, 1, 2, 3}, {1, 1, 1}},
        // 3 x 3 in blocks of 2: 2 x 2, 1 x 2, 2 x 1 and 1 x 1 pixels.
        {"the last column and row over what they have",
         OD_RGB8,
         3,
         3,
         2,
         {10, 0, 0, 20, 0, 0, 90, 0, 0,  //
          30, 0, 0, 41, 0, 0, 70, 0, 0,  //
          5, 0, 0, 6, 0, 0, 200, 7, 9},
         {25, 0, 0, 80, 0, 0,  // (10+20+30+41+2)/4 = 25, (90+70+1)/2 = 80
          6, 0, 0, 200, 7, 9}},  // (5+6+1)/2 = 6
        // Alpha is averaged as every other byte: 255 and 0 give 128, which
        // stays opaque under -t; 255, 0, 0 give 85, transparent.
        {"alpha too", OD_RGBA8, 2, 2, 2, {9, 9, 9, 255, 9, 9, 9, 0, 9, 9, 9, 255, 9, 9, 9, 0}, {9, 9, 9, 128}},
        {"mostly transparent", OD_RGBA8, 3, 1, 4, {9, 9, 9, 255, 9, 9, 9, 0, 9, 9, 9, 0}, {9, 9, 9, 85}},
        {"one pixel a block is a copy", OD_RGB8, 2, 1, 1, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
        {"a block larger than the picture", OD_RGB8, 2, 2, 64, {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(Reduce(c.pixels, c.format, c.width, c.height, c.n), c.reduced) << c.what;
}

// Against the plain reading of the rule, block by block, on noise of many
// sizes and every block side, with strides longer than the rows.
TEST(PixelSize, EveryBlockIsItsMean) {
    std::mt19937 noise(5);
    for (od_format format : {OD_RGB8, OD_RGBA8}) {
        for (uint32_t width : {1u, 7u, 64u, 65u}) {
            for (uint32_t height : {1u, 9u, 70u}) {
                const size_t stride = size_t{width} * format + 3;
                std::vector<uint8_t> pixels(stride * height);
                for (uint8_t& byte : pixels) byte = static_cast<uint8_t>(noise());
                for (unsigned n = 1; n <= OD_MAX_PIXEL_SIZE; n += (n < 9 ? 1 : 11)) {
                    const uint32_t across = (width + n - 1) / n, down = (height + n - 1) / n;
                    const size_t reduced_stride = size_t{across} * format + 2;
                    std::vector<uint8_t> reduced(reduced_stride * down, 0xEE);
                    ASSERT_EQ(od_average_blocks(pixels.data(), format, stride, width, height, n, reduced.data(),
                                                reduced_stride, nullptr, 0),
                              OD_OK);
                    for (uint32_t by = 0; by < down; ++by)
                        for (uint32_t bx = 0; bx < across; ++bx)
                            for (unsigned c = 0; c < unsigned(format); ++c) {
                                unsigned sum = 0, count = 0;
                                for (uint32_t y = by * n; y < height && y < (by + 1) * n; ++y)
                                    for (uint32_t x = bx * n; x < width && x < (bx + 1) * n; ++x, ++count)
                                        sum += pixels[y * stride + x * format + c];
                                ASSERT_EQ(reduced[by * reduced_stride + bx * format + c], (sum + count / 2) / count)
                                    << width << " x " << height << " in blocks of " << n;
                            }
                    // Nothing past a reduced row is written.
                    for (uint32_t by = 0; by < down; ++by)
                        for (size_t k = size_t{across} * format; k < reduced_stride; ++k)
                            ASSERT_EQ(reduced[by * reduced_stride + k], 0xEE);
                }
            }
        }
    }
}

TEST(PixelSize, BadArgumentsWriteNothing) {
    const std::vector<uint8_t> pixels(4 * 4 * 3, 7);
    std::vector<uint8_t> reduced(64, 0xEE);
    char err[256];
    struct Case {
        const char* what;
        int code, expected;
    };
    const Case cases[] = {
        {"size 0", od_average_blocks(pixels.data(), OD_RGB8, 12, 4, 4, 0, reduced.data(), 6, err, sizeof err),
         OD_ERROR_BAD_PIXEL_SIZE},
        {"size 65", od_average_blocks(pixels.data(), OD_RGB8, 12, 4, 4, 65, reduced.data(), 6, err, sizeof err),
         OD_ERROR_BAD_PIXEL_SIZE},
        {"NULL pixels", od_average_blocks(nullptr, OD_RGB8, 12, 4, 4, 2, reduced.data(), 6, err, sizeof err),
         OD_ERROR_NULL_ARGUMENT},
        {"NULL result", od_average_blocks(pixels.data(), OD_RGB8, 12, 4, 4, 2, nullptr, 6, err, sizeof err),
         OD_ERROR_NULL_ARGUMENT},
        {"bad format", od_average_blocks(pixels.data(), od_format(1), 12, 4, 4, 2, reduced.data(), 6, err, sizeof err),
         OD_ERROR_BAD_FORMAT},
        {"short stride", od_average_blocks(pixels.data(), OD_RGB8, 11, 4, 4, 2, reduced.data(), 6, err, sizeof err),
         OD_ERROR_BAD_STRIDE},
        {"short reduced stride",
         od_average_blocks(pixels.data(), OD_RGB8, 12, 4, 4, 2, reduced.data(), 5, err, sizeof err),
         OD_ERROR_BAD_STRIDE},
        {"too large", od_average_blocks(pixels.data(), OD_RGB8, 12, OD_MAX_SIDE + 1, 1, 2, reduced.data(), 6, err,
                                        sizeof err),
         OD_ERROR_TOO_LARGE},
    };
    for (const Case& c : cases) EXPECT_EQ(c.code, c.expected) << c.what;
    EXPECT_EQ(reduced, std::vector<uint8_t>(64, 0xEE));
    EXPECT_EQ(od_average_blocks(pixels.data(), OD_RGB8, 12, 4, 4, 65, reduced.data(), 6, err, sizeof err),
              OD_ERROR_BAD_PIXEL_SIZE);
    EXPECT_STREQ(err, "a pixel size is 1 to 64, not 65");
    EXPECT_EQ(od_average_blocks(nullptr, OD_RGB8, 0, 0, 4, 2, nullptr, 0, err, sizeof err), OD_OK);
}

}  // namespace
