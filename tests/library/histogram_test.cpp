// Colour histograms through the C interface: gathered in pieces and merged
// in any order they give od_palette_from_image's palette for the whole,
// their bytes travel and come back the same, and bad bytes are refused.
#include "ordered_dither.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct HistogramFree {
    void operator()(od_histogram* h) const { od_histogram_free(h); }
};
struct PaletteFree {
    void operator()(od_palette* p) const { od_palette_free(p); }
};
using Histogram = std::unique_ptr<od_histogram, HistogramFree>;
using PaletteHandle = std::unique_ptr<od_palette, PaletteFree>;

// An RGBA picture, rows packed.
struct Picture {
    std::string name;
    uint32_t width, height;
    std::vector<uint8_t> rgba;
};

Picture Make(const std::string& name, uint32_t width, uint32_t height, uint32_t (*colour)(uint32_t, uint32_t)) {
    Picture picture{name, width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t c = colour(x, y);  // 0xAARRGGBB, alpha 0 read as opaque
            uint8_t* p = &picture.rgba[(size_t{y} * width + x) * 4];
            p[0] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c);
            p[3] = (c >> 24) ? uint8_t(c >> 24) : 255;
        }
    return picture;
}

uint32_t Mix(uint32_t x, uint32_t y) {
    uint32_t v = x * 73856093u ^ y * 19349663u;
    v ^= v >> 15;
    v *= 0x2C1B3C6Du;
    return v ^ (v >> 12);
}

// The pictures: a photo-like spread, few close colours, colours crowded
// into one cell, and one with transparent pixels.
std::vector<Picture> Pictures() {
    return {
        Make("ramps", 61, 47, [](uint32_t x, uint32_t y) { return (x * 4) << 16 | (y * 5) << 8 | (Mix(x, y) & 0x3F); }),
        Make("ten close", 23, 19, [](uint32_t x, uint32_t y) { return 0x808080 + (Mix(x, y) % 10) * 0x010201; }),
        Make("crowded", 40, 30, [](uint32_t x, uint32_t y) { return 0x400000 | (Mix(x, y) & 0x070707); }),
        Make("holes", 37, 29,
             [](uint32_t x, uint32_t y) { return (Mix(x, y) % 3 == 0 ? 0x10000000u : 0u) | (Mix(y, x) & 0xFFFFFF); }),
    };
}

std::vector<uint32_t> Colours(const od_palette* palette) {
    std::vector<uint32_t> colours;
    for (size_t i = 0; i < od_palette_size(palette); ++i) colours.push_back(od_palette_colour(palette, i));
    return colours;
}

std::vector<uint32_t> WholePicturePalette(const Picture& p, size_t n, bool skip) {
    char err[256];
    PaletteHandle palette(od_palette_from_image(p.rgba.data(), OD_RGBA8, p.width * 4, p.width, p.height, n, skip, err,
                                                sizeof err));
    EXPECT_TRUE(palette) << err;
    return palette ? Colours(palette.get()) : std::vector<uint32_t>{};
}

Histogram New() {
    od_histogram* h = nullptr;
    EXPECT_EQ(od_histogram_new(&h, nullptr, 0), OD_OK);
    return Histogram(h);
}

// The block (x, y, w, h) of the picture counted into a new histogram, read
// as RGB or RGBA with a stride longer than the row.
Histogram Block(const Picture& p, uint32_t x, uint32_t y, uint32_t w, uint32_t h, od_format format, bool skip) {
    const size_t stride = size_t{w} * format + 5;
    std::vector<uint8_t> bytes(stride * h, 0xA5);
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c)
            std::memcpy(&bytes[r * stride + c * format], &p.rgba[((size_t{y} + r) * p.width + x + c) * 4], format);
    Histogram histogram = New();
    char err[256];
    EXPECT_EQ(od_histogram_add(histogram.get(), bytes.data(), format, stride, w, h, skip, err, sizeof err), OD_OK)
        << err;
    return histogram;
}

std::vector<uint8_t> Bytes(const od_histogram* h) {
    std::vector<uint8_t> bytes(od_histogram_byte_size(h));
    EXPECT_EQ(od_histogram_to_bytes(h, bytes.data(), bytes.size(), nullptr, 0), OD_OK);
    return bytes;
}

Histogram FromBytes(const std::vector<uint8_t>& bytes) {
    od_histogram* h = nullptr;
    char err[256];
    EXPECT_EQ(od_histogram_from_bytes(bytes.data(), bytes.size(), &h, err, sizeof err), OD_OK) << err;
    return Histogram(h);
}

std::vector<uint32_t> PaletteOf(const od_histogram* h, size_t n, int threads = 0) {
    od_palette* made = nullptr;
    char err[256];
    EXPECT_EQ(od_palette_from_histogram(h, n, threads, &made, err, sizeof err), OD_OK) << err;
    PaletteHandle palette(made);
    return palette ? Colours(palette.get()) : std::vector<uint32_t>{};
}

// Tiles of the picture, cut unevenly, each its own histogram.
std::vector<Histogram> Tiles(const Picture& p, uint32_t across, uint32_t down, od_format format, bool skip) {
    std::vector<Histogram> tiles;
    for (uint32_t j = 0; j < down; ++j)
        for (uint32_t i = 0; i < across; ++i) {
            const uint32_t x0 = p.width * i / across, x1 = p.width * (i + 1) / across;
            const uint32_t y0 = p.height * j / down, y1 = p.height * (j + 1) / down;
            tiles.push_back(Block(p, x0, y0, x1 - x0, y1 - y0, format, skip));
        }
    return tiles;
}

TEST(Histogram, PiecesMergedInAnyOrderGiveTheWholePicturesPalette) {
    for (const Picture& p : Pictures()) {
        for (bool skip : {false, true}) {
            const od_format format = skip ? OD_RGBA8 : OD_RGB8;
            std::vector<Histogram> tiles = Tiles(p, 3, 4, format, skip);
            // In order into the first; reversed into a new one; as a tree
            // of pairs, each travelling as bytes.
            Histogram forward = New();
            for (const Histogram& t : tiles) ASSERT_EQ(od_histogram_merge(forward.get(), t.get(), nullptr, 0), OD_OK);
            Histogram backward = New();
            for (size_t i = tiles.size(); i-- > 0;)
                ASSERT_EQ(od_histogram_merge(backward.get(), tiles[i].get(), nullptr, 0), OD_OK);
            std::vector<Histogram> level;
            for (const Histogram& t : tiles) level.push_back(FromBytes(Bytes(t.get())));
            std::shuffle(level.begin(), level.end(), std::mt19937(11));
            while (level.size() > 1) {
                std::vector<Histogram> next;
                for (size_t i = 0; i + 1 < level.size(); i += 2) {
                    ASSERT_EQ(od_histogram_merge(level[i + 1].get(), level[i].get(), nullptr, 0), OD_OK);
                    next.push_back(FromBytes(Bytes(level[i + 1].get())));
                }
                if (level.size() % 2) next.push_back(std::move(level.back()));
                level = std::move(next);
            }
            const Histogram whole = Block(p, 0, 0, p.width, p.height, OD_RGBA8, skip);
            EXPECT_EQ(Bytes(forward.get()), Bytes(whole.get())) << p.name;
            EXPECT_EQ(Bytes(backward.get()), Bytes(whole.get())) << p.name;
            EXPECT_EQ(Bytes(level[0].get()), Bytes(whole.get())) << p.name;
            EXPECT_EQ(od_histogram_pixels(forward.get()), od_histogram_pixels(whole.get())) << p.name;
            for (size_t n : {2, 4, 10, 16, 64}) {
                const std::vector<uint32_t> expected = WholePicturePalette(p, n, skip);
                EXPECT_EQ(PaletteOf(forward.get(), n), expected) << p.name << " " << n << (skip ? " -t" : "");
                EXPECT_EQ(PaletteOf(level[0].get(), n, 3), expected) << p.name << " " << n << (skip ? " -t" : "");
            }
        }
    }
}

TEST(Histogram, CountsWhatItWasGiven) {
    const Picture p = Pictures()[3];
    uint64_t opaque = 0;
    for (size_t i = 3; i < p.rgba.size(); i += 4) opaque += p.rgba[i] >= 128;
    ASSERT_GT(opaque, 0u);
    ASSERT_LT(opaque, uint64_t{p.width} * p.height);
    EXPECT_EQ(od_histogram_pixels(Block(p, 0, 0, p.width, p.height, OD_RGBA8, true).get()), opaque);
    EXPECT_EQ(od_histogram_pixels(Block(p, 0, 0, p.width, p.height, OD_RGBA8, false).get()),
              uint64_t{p.width} * p.height);
    // An RGB block has no alpha to skip by.
    EXPECT_EQ(od_histogram_pixels(Block(p, 0, 0, p.width, p.height, OD_RGB8, true).get()),
              uint64_t{p.width} * p.height);
    // A merge into itself doubles the counts, as the same pixels added again.
    Histogram twice = Block(p, 0, 0, p.width, p.height, OD_RGB8, false);
    Histogram again = Block(p, 0, 0, p.width, p.height, OD_RGB8, false);
    ASSERT_EQ(od_histogram_merge(again.get(), again.get(), nullptr, 0), OD_OK);
    const Histogram once = Block(p, 0, 0, p.width, p.height, OD_RGB8, false);
    ASSERT_EQ(od_histogram_merge(twice.get(), once.get(), nullptr, 0), OD_OK);
    EXPECT_EQ(Bytes(again.get()), Bytes(twice.get()));
    // Nothing counted: black and white, as from an empty image.
    EXPECT_EQ(PaletteOf(New().get(), 16), (std::vector<uint32_t>{0x000000, 0xFFFFFF}));
}

// Bytes that no histogram gives, each refused in one line, nothing made.
TEST(Histogram, DamagedBytesAreRefused) {
    const Picture p = Pictures()[1];
    const std::vector<uint8_t> good = Bytes(Block(p, 0, 0, p.width, p.height, OD_RGB8, false).get());
    const std::vector<uint8_t> many = Bytes(Block(Pictures()[0], 0, 0, 61, 47, OD_RGB8, false).get());
    ASSERT_GT(good.size(), 60u);
    // The first box's record starts after the mark, the count and 10 colours.
    const size_t box = 4 + 4 + 10 * 4 + 4;
    auto with = [](std::vector<uint8_t> bytes, size_t at, std::vector<uint8_t> put) {
        std::copy(put.begin(), put.end(), bytes.begin() + at);
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"another mark", with(good, 0, {'O', 'D', 'H', '2'})},
        {"cut in the colours", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
        {"cut in a box", std::vector<uint8_t>(good.begin(), good.end() - 3)},
        {"cut in a box of many", std::vector<uint8_t>(many.begin(), many.end() - 1)},
        {"a byte more", with(std::vector<uint8_t>(good.size() + 1), 0, good)},
        {"257 distinct colours", with(good, 4, {1, 1, 0, 0})},
        {"colours out of order", with(good, 8, {0xFF, 0xFF, 0xFF, 0x00})},
        {"a colour above 0xFFFFFF", with(good, 8, {0, 0, 0, 1})},
        {"more boxes than there are", with(good, box - 4, {1, 0x80, 0, 0})},
        {"a box past the last", with(good, box, {0, 0x80, 0, 0})},
        {"a box of no pixels", with(good, box + 4, {0, 0, 0, 0, 0, 0, 0, 0})},
        {"a count past the limit", with(good, box + 4, {0, 0, 0, 0, 0, 0, 0, 2})},
        {"a sum outside its box", with(good, box + 12, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0})},
        {"a lowest colour outside its box", with(good, box + 36, {0, 0, 0, 0})},
        // The last box of many colours: its lowest, then its highest colour.
        {"a lowest colour outside its box, of many", with(many, many.size() - 8, {0, 0, 0, 0})},
        {"a lowest colour above the highest, of many", with(many, many.size() - 4, {0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        od_histogram* h = reinterpret_cast<od_histogram*>(&h);
        char err[256];
        EXPECT_EQ(od_histogram_from_bytes(c.bytes.data(), c.bytes.size(), &h, err, sizeof err), OD_ERROR_BAD_HISTOGRAM)
            << c.what;
        EXPECT_EQ(h, nullptr) << c.what;
        EXPECT_EQ(std::string(err).rfind("not a colour histogram's bytes: ", 0), 0u) << c.what << ": " << err;
        EXPECT_EQ(std::strchr(err, '\n'), nullptr) << c.what;
    }
    // The unchanged bytes, of few colours and of many, come back whole.
    EXPECT_EQ(Bytes(FromBytes(good).get()), good);
    EXPECT_EQ(Bytes(FromBytes(many).get()), many);
}

TEST(Histogram, CallerFaultsHaveTheirCodes) {
    Histogram h = New();
    const uint8_t pixels[12] = {};
    char err[256];
    od_palette* palette = nullptr;
    struct Case {
        const char* what;
        int code;
        int expected;
    };
    std::vector<uint8_t> small(3);
    Histogram some = Block(Pictures()[0], 0, 0, 4, 4, OD_RGB8, false);
    const Case cases[] = {
        {"new into NULL", od_histogram_new(nullptr, err, sizeof err), OD_ERROR_NULL_ARGUMENT},
        {"add to NULL", od_histogram_add(nullptr, pixels, OD_RGB8, 12, 4, 1, 0, err, sizeof err),
         OD_ERROR_NULL_ARGUMENT},
        {"add NULL pixels", od_histogram_add(h.get(), nullptr, OD_RGB8, 12, 4, 1, 0, err, sizeof err),
         OD_ERROR_NULL_ARGUMENT},
        {"add a bad format", od_histogram_add(h.get(), pixels, od_format(2), 12, 4, 1, 0, err, sizeof err),
         OD_ERROR_BAD_FORMAT},
        {"add a short stride", od_histogram_add(h.get(), pixels, OD_RGB8, 11, 4, 1, 0, err, sizeof err),
         OD_ERROR_BAD_STRIDE},
        {"add too large a block", od_histogram_add(h.get(), pixels, OD_RGB8, 12, OD_MAX_SIDE + 1, 1, 0, err, sizeof err),
         OD_ERROR_TOO_LARGE},
        {"merge NULL", od_histogram_merge(h.get(), nullptr, err, sizeof err), OD_ERROR_NULL_ARGUMENT},
        {"to NULL bytes", od_histogram_to_bytes(h.get(), nullptr, 100, err, sizeof err), OD_ERROR_NULL_ARGUMENT},
        {"to too few bytes", od_histogram_to_bytes(some.get(), small.data(), small.size(), err, sizeof err),
         OD_ERROR_TOO_LARGE},
        {"palette of 1", od_palette_from_histogram(h.get(), 1, 0, &palette, err, sizeof err), OD_ERROR_BAD_PALETTE},
        {"palette of 257", od_palette_from_histogram(h.get(), 257, 0, &palette, err, sizeof err), OD_ERROR_BAD_PALETTE},
        {"palette with -1 threads", od_palette_from_histogram(h.get(), 16, -1, &palette, err, sizeof err),
         OD_ERROR_BAD_THREADS},
        {"palette of NULL", od_palette_from_histogram(nullptr, 16, 0, &palette, err, sizeof err),
         OD_ERROR_NULL_ARGUMENT},
        {"from NULL bytes", od_histogram_from_bytes(nullptr, 4, nullptr, err, sizeof err), OD_ERROR_NULL_ARGUMENT},
    };
    for (const Case& c : cases) EXPECT_EQ(c.code, c.expected) << c.what;
    EXPECT_EQ(palette, nullptr);
    EXPECT_EQ(small, std::vector<uint8_t>(3));
    // The faults counted nothing; width 0 counts nothing and is no fault.
    EXPECT_EQ(od_histogram_add(h.get(), nullptr, OD_RGB8, 0, 0, 5, 0, err, sizeof err), OD_OK);
    EXPECT_EQ(od_histogram_pixels(h.get()), 0u);
    EXPECT_EQ(od_histogram_pixels(nullptr), 0u);
    EXPECT_EQ(od_histogram_byte_size(nullptr), 0u);
    EXPECT_STREQ(od_strerror(OD_ERROR_BAD_HISTOGRAM), "not a colour histogram's bytes");
    od_histogram_free(nullptr);
}

}  // namespace
