// -t: pixels below half alpha take a transparent entry after the palette's
// colours, in every kind of input that carries alpha; every other pixel
// keeps the index it has without -t; a palette without room is refused.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <png.h>

#include "e2e_support.h"
#include "png_bytes.h"

namespace {

using e2e::FileExists;
using e2e::RunProgram;

// Alpha on the 8-bit scale of the files: a band of each value around one half.
constexpr int kAlphas[] = {255, 200, 128, 127, 60, 0};

uint8_t AlphaAt(int x, int y) { return static_cast<uint8_t>(kAlphas[(x + 2 * y) / 4 % 6]); }
uint32_t ColourAt(int x, int y) { return static_cast<uint32_t>((x * 9) << 16 | (y * 13) << 8 | ((x + y) * 5 & 0xFF)); }

// The fixture in five forms: RGBA, grey with alpha, a palette PNG whose
// tRNS gives its entries' alpha, and RGB and grey PNGs whose tRNS colour
// key names the pixels below half alpha.
enum class Kind { kRgba, kGreyAlpha, kPaletteTrns, kRgbKey, kGreyKey };

// A colour no other pixel of the fixture has, and a shade likewise.
constexpr uint8_t kKey[3] = {1, 2, 3};
constexpr uint8_t kGreyKey = 255;

std::string WriteKeyedPng(const std::string& path, Kind kind, int width, int height) {
    const bool rgb = kind == Kind::kRgbKey;
    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw += '\0';
        for (int x = 0; x < width; ++x) {
            const bool keyed = AlphaAt(x, y) < 128;
            const uint32_t c = ColourAt(x, y);
            if (rgb && keyed)
                raw.append(reinterpret_cast<const char*>(kKey), 3);
            else if (rgb)
                raw += {char(c >> 16), char(c >> 8), char(c)};
            else
                raw += static_cast<char>(keyed ? kGreyKey : x * 7 + y);
        }
    }
    std::string png = png_bytes::Png(width, height, 8, rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, raw);
    const std::string key = rgb ? std::string{'\0', char(kKey[0]), '\0', char(kKey[1]), '\0', char(kKey[2])}
                                : std::string{'\0', char(kGreyKey)};
    png.insert(png_bytes::FindChunk(png, "IDAT"), png_bytes::Chunk("tRNS", key));
    e2e::WriteFile(path, png);
    return path;
}

// Writes a PNG with libpng's simplified API, whose formats cover the first
// three; the keyed ones byte by byte.
std::string WritePng(const std::string& path, Kind kind, int width, int height) {
    if (kind == Kind::kRgbKey || kind == Kind::kGreyKey) return WriteKeyedPng(path, kind, width, height);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> colourmap;
    if (kind == Kind::kRgba) {
        image.format = PNG_FORMAT_RGBA;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint32_t c = ColourAt(x, y);
                pixels.insert(pixels.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), AlphaAt(x, y)});
            }
    } else if (kind == Kind::kGreyAlpha) {
        image.format = PNG_FORMAT_GA;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) pixels.insert(pixels.end(), {uint8_t(x * 7 + y), AlphaAt(x, y)});
    } else {
        // Entry i: a colour and one of the alphas, so each pixel's alpha comes from tRNS.
        image.format = PNG_FORMAT_RGBA_COLORMAP;
        image.colormap_entries = 36;
        for (int i = 0; i < 36; ++i)
            colourmap.insert(colourmap.end(), {uint8_t(i * 7), uint8_t(255 - i * 5), uint8_t(i * 3), uint8_t(kAlphas[i % 6])});
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) pixels.push_back(static_cast<uint8_t>(((x + 2 * y) / 4 % 6) + 6 * (x % 6)));
    }
    EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0,
                                        colourmap.empty() ? nullptr : colourmap.data()))
        << image.message;
    return path;
}

class Transparency : public testing::TestWithParam<std::string> {
protected:
    e2e::RunResult Run(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {GetParam()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(e2e::ProgramPath(GetParam()), argv);
    }
};

TEST_P(Transparency, PixelsBelowHalfAlphaTakeTheEntryAfterThePalette) {
    e2e::TempDir tmp;
    const int width = 29, height = 13;
    for (Kind kind : {Kind::kRgba, Kind::kGreyAlpha, Kind::kPaletteTrns, Kind::kRgbKey, Kind::kGreyKey}) {
        const std::string in = WritePng(tmp.Path("in.png"), kind, width, height);
        for (const std::vector<std::string>& palette :
             {std::vector<std::string>{}, {"-p", "#000000,#FFFFFF,#FF0000"}, {"-p", "auto:5"}}) {
            std::vector<std::string> plain = palette, kept = palette;
            plain.insert(plain.end(), {in, tmp.Path("plain.png")});
            kept.insert(kept.begin(), "-t");
            kept.insert(kept.end(), {in, tmp.Path("kept.png")});
            ASSERT_EQ(Run(plain).status, 0);
            const auto run = Run(kept);
            ASSERT_EQ(run.status, 0) << run.err;
            const e2e::PaletteImage without = e2e::ReadPng(tmp.Path("plain.png"));
            const e2e::PaletteImage with = e2e::ReadPng(tmp.Path("kept.png"));
            ASSERT_TRUE(with.ok && with.is_palette && without.ok);
            const size_t n = without.palette.size();
            EXPECT_EQ(without.alpha, std::vector<int>(n, 0)) << "no tRNS without -t";
            // The palette's colours keep their indices, the transparent one comes last.
            ASSERT_EQ(with.palette.size(), n + 1);
            std::vector<int> alpha(n + 1, 0);
            alpha[n] = 127;
            EXPECT_EQ(with.alpha, alpha);
            if (palette.empty() || palette[1] != "auto:5") {
                EXPECT_EQ(std::vector<uint32_t>(with.palette.begin(), with.palette.begin() + n), without.palette);
            }
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const bool transparent = AlphaAt(x, y) < 128;
                    if (transparent) {
                        EXPECT_EQ(with.At(x, y), int(n)) << x << "," << y;
                    } else if (palette.empty() || palette[1] != "auto:5") {
                        EXPECT_EQ(with.At(x, y), without.At(x, y)) << x << "," << y;
                    } else {
                        // Chosen from the opaque pixels alone, so the palette may differ.
                        EXPECT_LT(with.At(x, y), int(n)) << x << "," << y;
                    }
                }
        }
    }
}

TEST_P(Transparency, APaletteWithoutRoomIsRefused) {
    e2e::TempDir tmp;
    const std::string in = WritePng(tmp.Path("in.png"), Kind::kRgba, 8, 8);
    std::string list;
    for (int i = 0; i < 256; ++i) {
        char colour[9];
        std::snprintf(colour, sizeof colour, "#%06X", i * 65793);
        list += (i ? "," : "") + std::string(colour);
    }
    const std::string reason =
        "a palette of 256 colours leaves no room for the transparent entry: transparency needs 255 at most";
    for (const std::string& palette : {list, std::string("auto:256")}) {
        const auto run = Run({"--transparency", "-p", palette, in, tmp.Path("out.png")});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, GetParam() + ": " + reason + "\n");
        EXPECT_FALSE(FileExists(tmp.Path("out.png")));
    }
}

INSTANTIATE_TEST_SUITE_P(Built, Transparency, testing::ValuesIn(e2e::BuiltPrograms()));

}  // namespace
