// Bytes in and out: od_convert_buffer gives the bytes od_convert_file_ex
// writes for the same file, od_decode_image the pixels the library
// dithers, and bad bytes are refused with their own codes.
#include "ordered_dither.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gd.h>

#include "e2e_support.h"

namespace {

using e2e::ReadFile;

// Ramps with a transparent corner, in each of the encoders' formats.
std::string Encoded(const char* format, bool alpha) {
    gdImagePtr image = gdImageCreateTrueColor(29, 17);
    gdImageAlphaBlending(image, 0);
    gdImageSaveAlpha(image, 1);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 29; ++x)
            gdImageSetPixel(image, x, y,
                            alpha && x < 5 && y < 3 ? gdTrueColorAlpha(10, 200, 30, 127)
                                                    : gdTrueColor(x * 8, y * 15, (x * y) & 0xFF));
    int size = 0;
    void* data = std::string(format) == "png"    ? gdImagePngPtr(image, &size)
                 : std::string(format) == "jpeg" ? gdImageJpegPtr(image, &size, 85)
                 : std::string(format) == "webp" ? gdImageWebpPtrEx(image, &size, gdWebpLossless)
                                                 : gdImageBmpPtr(image, &size, 0);
    std::string bytes(static_cast<const char*>(data), static_cast<size_t>(size));
    gdFree(data);
    gdImageDestroy(image);
    return bytes;
}

TEST(LibraryBuffers, ConvertBufferGivesTheFilesBytes) {
    e2e::TempDir tmp;
    struct Case {
        const char* format;
        int strategy;
        unsigned auto_colours;
        int transparency;
    };
    const Case cases[] = {
        {"png", 0, 0, 0}, {"png", 6, 0, 1}, {"jpeg", 4, 0, 0}, {"webp", 5, 8, 1}, {"bmp", 8, 3, 0},
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.format) + " " + std::to_string(c.strategy);
        const std::string input = Encoded(c.format, true), in = tmp.Path("in"), out = tmp.Path("out.png");
        e2e::WriteFile(in, input);
        od_options options = OD_OPTIONS_INIT;
        options.auto_colours = c.auto_colours;
        options.transparency = c.transparency;
        char err[256];
        ASSERT_EQ(od_convert_file_ex(c.strategy, od_default_palette(), in.c_str(), out.c_str(), &options, nullptr,
                                     err, sizeof err),
                  OD_OK)
            << name << ": " << err;
        void* png = nullptr;
        size_t size = 0;
        ASSERT_EQ(od_convert_buffer(c.strategy, od_default_palette(), input.data(), input.size(), &options, &png,
                                    &size, err, sizeof err),
                  OD_OK)
            << name << ": " << err;
        EXPECT_TRUE(std::string(static_cast<const char*>(png), size) == ReadFile(out)) << name;
        od_free(png);
    }
}

TEST(LibraryBuffers, DecodeImageGivesThePixels) {
    const std::string png = Encoded("png", true);
    uint8_t* pixels = nullptr;
    uint32_t width = 0, height = 0;
    char err[256];
    ASSERT_EQ(od_decode_image(png.data(), png.size(), &pixels, &width, &height, err, sizeof err), OD_OK) << err;
    ASSERT_EQ(width, 29u);
    ASSERT_EQ(height, 17u);
    gdImagePtr theirs = gdImageCreateFromPngPtr(static_cast<int>(png.size()), const_cast<char*>(png.data()));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = pixels + (size_t{y} * width + x) * 4;
            const int c = gdImageGetTrueColorPixel(theirs, static_cast<int>(x), static_cast<int>(y));
            EXPECT_EQ(p[0], gdTrueColorGetRed(c));
            EXPECT_EQ(p[1], gdTrueColorGetGreen(c));
            EXPECT_EQ(p[2], gdTrueColorGetBlue(c));
            EXPECT_EQ(p[3], gdTrueColorGetAlpha(c) == gdAlphaTransparent ? 0 : 255) << x << "," << y;
        }
    gdImageDestroy(theirs);
    od_free(pixels);
    od_free(nullptr);
}

TEST(LibraryBuffers, BadBytesAreRefusedWithTheirCodes) {
    const std::string jpeg = Encoded("jpeg", false);
    std::string huge_gif = std::string("GIF89a\xff\xff\xff\xff\0\0\0", 13);
    struct Case {
        const char* name;
        std::string bytes;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"nothing", "", OD_ERROR_BAD_IMAGE, "input: not a PNG, JPEG, WebP, GIF, TIFF or BMP file"},
        {"text", "hello", OD_ERROR_BAD_IMAGE, "input: not a PNG, JPEG, WebP, GIF, TIFF or BMP file"},
        {"half a JPEG", jpeg.substr(0, jpeg.size() / 2), OD_ERROR_BAD_IMAGE,
         "input: damaged or truncated JPEG file (Premature end of JPEG file)"},
        {"a huge GIF screen", huge_gif, OD_ERROR_TOO_LARGE,
         "input: image too large (65535 x 65535 pixels; at most 268435456 pixels and 1000000 a side)"},
    };
    for (const Case& c : cases) {
        char err[256];
        void* png = reinterpret_cast<void*>(1);
        size_t size = 1;
        EXPECT_EQ(od_convert_buffer(0, od_default_palette(), c.bytes.data(), c.bytes.size(), nullptr, &png, &size, err,
                                    sizeof err),
                  c.code)
            << c.name;
        EXPECT_STREQ(err, c.message) << c.name;
        EXPECT_EQ(png, nullptr);
        EXPECT_EQ(size, 0u);
        uint8_t* pixels = reinterpret_cast<uint8_t*>(1);
        uint32_t width = 1, height = 1;
        EXPECT_EQ(od_decode_image(c.bytes.data(), c.bytes.size(), &pixels, &width, &height, err, sizeof err), c.code)
            << c.name;
        EXPECT_STREQ(err, c.message) << c.name;
        EXPECT_EQ(pixels, nullptr);
        EXPECT_EQ(width, 0u);
    }
    char err[256];
    size_t size = 0;
    EXPECT_EQ(od_convert_buffer(0, od_default_palette(), jpeg.data(), jpeg.size(), nullptr, nullptr, &size, err,
                                sizeof err),
              OD_ERROR_NULL_ARGUMENT);
    void* png = nullptr;
    EXPECT_EQ(od_convert_buffer(0, od_default_palette(), nullptr, 10, nullptr, &png, &size, err, sizeof err),
              OD_ERROR_NULL_ARGUMENT);
    od_options frames = OD_OPTIONS_INIT;
    frames.frames = 1;
    EXPECT_EQ(od_convert_buffer(0, od_default_palette(), jpeg.data(), jpeg.size(), &frames, &png, &size, err,
                                sizeof err),
              OD_ERROR_BAD_OPTIONS);
    EXPECT_EQ(od_convert_buffer(99, od_default_palette(), jpeg.data(), jpeg.size(), nullptr, &png, &size, err,
                                sizeof err),
              OD_ERROR_UNKNOWN_STRATEGY);
    EXPECT_STREQ(od_strerror(OD_ERROR_BAD_IMAGE), "not a picture the library reads");
}

}  // namespace

namespace {

// Indices written over the pixels being read would change what later
// pixels read: refused with a code, nothing written; beside them is fine.
TEST(LibraryBuffers, IndicesOverlappingThePixelsAreRefused) {
    std::vector<uint8_t> memory(4 * 8 * 4 + 64, 0x40);
    uint8_t* pixels = memory.data();
    struct Case {
        const char* name;
        uint8_t* indices;
        int code;
    };
    const Case cases[] = {
        {"the same bytes", pixels, OD_ERROR_OVERLAP},
        {"inside the last row", pixels + 3 * 32 + 31, OD_ERROR_OVERLAP},
        {"just after the last pixel", pixels + 4 * 32, OD_OK},
    };
    for (const Case& c : cases) {
        char err[256];
        EXPECT_EQ(od_dither(0, od_default_palette(), pixels, OD_RGBA8, 32, 8, 4, 0, 0, c.indices, 8, 1, err, sizeof err),
                  c.code)
            << c.name << ": " << err;
        if (c.code == OD_ERROR_OVERLAP) {
            EXPECT_STREQ(err, "the indices overlap the pixels") << c.name;
        }
    }
    // Indices before the pixels whose last row reaches into them.
    std::vector<uint8_t> shared(200, 0x40);
    char err[256];
    EXPECT_EQ(od_dither(0, od_default_palette(), shared.data() + 40, OD_RGB8, 12, 4, 2, 0, 0, shared.data(), 40, 1, err,
                        sizeof err),
              OD_ERROR_OVERLAP);
    EXPECT_EQ(od_dither(0, od_default_palette(), shared.data() + 40, OD_RGB8, 12, 4, 2, 0, 0, shared.data(), 36, 1, err,
                        sizeof err),
              OD_OK)
        << err;
}

TEST(LibraryBuffers, PaletteFromImageGivesItsCode) {
    const uint8_t pixels[12] = {0, 0, 0, 255, 255, 255, 10, 20, 30, 200, 100, 50};
    struct Case {
        const char* name;
        const uint8_t* pixels;
        int format;
        size_t stride, n;
        int code;
    };
    const Case cases[] = {
        {"four colours", pixels, OD_RGB8, 6, 4, OD_OK},
        {"n of 1", pixels, OD_RGB8, 6, 1, OD_ERROR_BAD_PALETTE},
        {"n of 257", pixels, OD_RGB8, 6, 257, OD_ERROR_BAD_PALETTE},
        {"no pixels", nullptr, OD_RGB8, 6, 4, OD_ERROR_NULL_ARGUMENT},
        {"short stride", pixels, OD_RGB8, 5, 4, OD_ERROR_BAD_STRIDE},
        {"no format", pixels, 5, 6, 4, OD_ERROR_BAD_FORMAT},
    };
    for (const Case& c : cases) {
        od_palette* palette = reinterpret_cast<od_palette*>(1);
        char err[256];
        EXPECT_EQ(od_palette_from_image_ex(c.pixels, static_cast<od_format>(c.format), c.stride, 2, 2, c.n, 0,
                                           &palette, err, sizeof err),
                  c.code)
            << c.name;
        if (c.code == OD_OK) {
            ASSERT_NE(palette, nullptr);
            EXPECT_EQ(od_palette_size(palette), 4u);
            od_palette* old = od_palette_from_image(c.pixels, OD_RGB8, c.stride, 2, 2, c.n, 0, err, sizeof err);
            for (size_t i = 0; i < 4; ++i) EXPECT_EQ(od_palette_colour(palette, i), od_palette_colour(old, i));
            od_palette_free(old);
            od_palette_free(palette);
        } else {
            EXPECT_EQ(palette, nullptr) << c.name;
            EXPECT_NE(err[0], '\0') << c.name;
        }
    }
}

}  // namespace
