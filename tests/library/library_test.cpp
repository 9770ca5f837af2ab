// The C interface, linked as callers link it (the shared library alone),
// against the programs: every strategy on whole images and on tiles, strides
// and formats, the file job, the error table, and many threads at once.
#include "ordered_dither.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gd.h>

#include "e2e_support.h"

namespace {

using e2e::ReadFile;

// An image as the programs' decoder hands it to the strategies: 0xRRGGBB
// per pixel, and the alpha that they ignore.
struct Image {
    std::string name;
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> rgb;
    std::vector<uint8_t> alpha;

    // Tightly packed rows of 3 or 4 bytes per pixel.
    std::vector<uint8_t> Bytes(od_format format, size_t stride, uint8_t padding = 0xA5) const {
        std::vector<uint8_t> bytes(stride * height, padding);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                uint8_t* p = &bytes[y * stride + x * format];
                const uint32_t c = rgb[y * width + x];
                p[0] = c >> 16;
                p[1] = (c >> 8) & 0xFF;
                p[2] = c & 0xFF;
                if (format == OD_RGBA8) p[3] = alpha[y * width + x];
            }
        return bytes;
    }
};

uint32_t Hash(uint32_t x, uint32_t y) {
    uint32_t v = x * 73856093u ^ y * 19349663u;
    v ^= v >> 16;
    v *= 0x85EBCA6Bu;
    v ^= v >> 13;
    v *= 0xC2B2AE35u;
    return v ^ (v >> 16);
}

// Writes colour(x, y) (libgd's form, alpha 0..127 on top) as a PNG and reads
// it back through libgd, so the pixels are what the program sees.
Image MakeFixture(const std::string& path, const std::string& name, int width, int height,
                  const std::function<uint32_t(int, int)>& colour) {
    e2e::WriteTrueColourPng(path, width, height, colour);
    FILE* in = std::fopen(path.c_str(), "rb");
    gdImagePtr decoded = in ? gdImageCreateFromPng(in) : nullptr;
    if (in) std::fclose(in);
    Image image;
    image.name = name;
    if (!decoded) return image;
    image.width = gdImageSX(decoded);
    image.height = gdImageSY(decoded);
    for (int y = 0; y < gdImageSY(decoded); ++y)
        for (int x = 0; x < gdImageSX(decoded); ++x) {
            const int c = gdImageGetTrueColorPixel(decoded, x, y);
            image.rgb.push_back(static_cast<uint32_t>(c) & 0xFFFFFF);
            image.alpha.push_back(static_cast<uint8_t>(255 - 2 * gdTrueColorGetAlpha(c)));
        }
    gdImageDestroy(decoded);
    return image;
}

// A crop of the sample photo, where photo colours sit side by side.
std::function<uint32_t(int, int)> SampleCrop(int left, int top) {
    FILE* in = std::fopen(SAMPLE_PHOTO, "rb");
    gdImagePtr photo = in ? gdImageCreateFromPng(in) : nullptr;
    if (in) std::fclose(in);
    if (!photo) return [](int, int) { return 0u; };
    auto pixels = std::make_shared<std::vector<uint32_t>>();
    const int w = gdImageSX(photo), h = gdImageSY(photo);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pixels->push_back(gdImageGetTrueColorPixel(photo, x, y) & 0xFFFFFF);
    gdImageDestroy(photo);
    return [=](int x, int y) { return (*pixels)[(top + y) * w + left + x]; };
}

// Sizes that are multiples of neither the 8x8 matrix nor the 2x2 tile of 1d.
struct Fixtures {
    e2e::TempDir dir;
    std::vector<std::string> paths;
    std::vector<Image> images;

    Fixtures() {
        Add("noise", 61, 37, [](int x, int y) {
            // Any alpha, fully transparent included: the programs ignore it.
            return ((Hash(x, y) >> 8) % 128) << 24 | (Hash(x, y) & 0xFFFFFF);
        });
        Add("ramps", 67, 29, [](int x, int y) {
            const uint32_t r = x * 255 / 66, g = y * 255 / 28, b = (x + y) * 255 / 94;
            return r << 16 | g << 8 | b;
        });
        Add("photo", 97, 65, SampleCrop(150, 100));
    }
    void Add(const std::string& name, int width, int height, const std::function<uint32_t(int, int)>& colour) {
        paths.push_back(dir.Path(name + ".png"));
        images.push_back(MakeFixture(paths.back(), name, width, height, colour));
    }
};

std::vector<uint8_t> DitherWhole(int strategy, const Image& image, int threads) {
    std::vector<uint8_t> indices(size_t{image.width} * image.height, 0xEE);
    const std::vector<uint8_t> rgb = image.Bytes(OD_RGB8, image.width * 3);
    char err[256];
    const int code = od_dither(strategy, od_default_palette(), rgb.data(), OD_RGB8, image.width * 3, image.width,
                               image.height, 0, 0, indices.data(), image.width, threads, err, sizeof err);
    EXPECT_EQ(code, OD_OK) << err;
    return indices;
}

// Where two index images first differ, or "" when they are the same.
std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, uint32_t width) {
    if (got.size() != want.size()) return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i])
            return "pixel (" + std::to_string(i % width) + ", " + std::to_string(i / width) + "): " +
                   std::to_string(got[i]) + " instead of " + std::to_string(want[i]);
    return "";
}

class EveryStrategy : public testing::TestWithParam<int> {
protected:
    int Strategy() const { return GetParam(); }
    std::string Program() const { return od_strategy_name(GetParam()); }

    // The program's PNG for fixture i, and its indices.
    std::string ProgramOutput(const Fixtures& fixtures, size_t i) const {
        const std::string out = fixtures.dir.Path(Program() + "-" + fixtures.images[i].name + ".png");
        const auto run = e2e::RunProgram(e2e::ProgramPath(Program()), {Program(), fixtures.paths[i], out});
        EXPECT_EQ(run.status, 0) << run.err;
        return out;
    }
};

TEST_P(EveryStrategy, WholeImageGivesTheProgramsIndices) {
    Fixtures fixtures;
    for (size_t i = 0; i < fixtures.images.size(); ++i) {
        const Image& image = fixtures.images[i];
        const e2e::PaletteImage program = e2e::ReadPng(ProgramOutput(fixtures, i));
        ASSERT_TRUE(program.ok && program.is_palette);
        std::vector<uint32_t> palette;
        for (size_t c = 0; c < od_palette_size(od_default_palette()); ++c)
            palette.push_back(od_palette_colour(od_default_palette(), c));
        EXPECT_EQ(palette, program.palette);
        const std::vector<uint8_t> want(program.indices.begin(), program.indices.end());
        for (int threads : {0, 1, 4})
            EXPECT_EQ(FirstDifference(DitherWhole(Strategy(), image, threads), want, image.width), "")
                << image.name << " on " << threads << " threads";
    }
}

// Each tiling in its own shuffled order, the tiles shared out between
// threads of the caller's, each writing its block of one index image.
TEST_P(EveryStrategy, TilesInAnyOrderOnManyThreadsGiveTheWhole) {
    Fixtures fixtures;
    for (const Image& image : fixtures.images) {
        const std::vector<uint8_t> whole = DitherWhole(Strategy(), image, 1);
        const std::vector<uint8_t> rgb = image.Bytes(OD_RGB8, image.width * 3);
        const std::vector<std::pair<uint32_t, uint32_t>> tilings = {{7, 5}, {13, 1}, {1, 17}, {image.width, 1}};
        for (size_t t = 0; t < tilings.size(); ++t) {
            const auto [tw, th] = tilings[t];
            std::vector<std::pair<uint32_t, uint32_t>> origins;
            for (uint32_t y = 0; y < image.height; y += th)
                for (uint32_t x = 0; x < image.width; x += tw) origins.emplace_back(x, y);
            std::shuffle(origins.begin(), origins.end(), std::mt19937(1000 + t));

            std::vector<uint8_t> tiled(whole.size(), 0xEE);
            std::atomic<size_t> next{0};
            std::atomic<int> failures{0};
            std::vector<std::thread> workers;
            for (int w = 0; w < 5; ++w)
                workers.emplace_back([&, w] {
                    for (size_t i; (i = next++) < origins.size();) {
                        const auto [x, y] = origins[i];
                        const uint32_t width = std::min(tw, image.width - x), height = std::min(th, image.height - y);
                        // One worker lets the library split its tiles as well.
                        const int code = od_dither(Strategy(), od_default_palette(), &rgb[(y * image.width + x) * 3],
                                                   OD_RGB8, image.width * 3, width, height, x, y,
                                                   &tiled[y * image.width + x], image.width, w == 0 ? 3 : 1,
                                                   nullptr, 0);
                        if (code != OD_OK) ++failures;
                    }
                });
            for (auto& worker : workers) worker.join();
            EXPECT_EQ(failures, 0);
            EXPECT_EQ(FirstDifference(tiled, whole, image.width), "")
                << image.name << " in tiles of " << tw << " x " << th;
        }
    }
}

// Padding after each row, which must be neither read as pixels nor written.
TEST_P(EveryStrategy, RgbAndRgbaWithPaddedStridesGiveTheSameIndices) {
    Fixtures fixtures;
    for (const Image& image : fixtures.images) {
        const std::vector<uint8_t> whole = DitherWhole(Strategy(), image, 1);
        for (od_format format : {OD_RGB8, OD_RGBA8}) {
            const size_t pixel_stride = image.width * format + 5, index_stride = image.width + 7;
            const std::vector<uint8_t> pixels = image.Bytes(format, pixel_stride);
            std::vector<uint8_t> indices(index_stride * image.height, 0xEE);
            char err[256];
            ASSERT_EQ(od_dither(Strategy(), od_default_palette(), pixels.data(), format, pixel_stride, image.width,
                                image.height, 0, 0, indices.data(), index_stride, 2, err, sizeof err),
                      OD_OK)
                << err;
            std::vector<uint8_t> rows, padding;
            for (uint32_t y = 0; y < image.height; ++y) {
                rows.insert(rows.end(), &indices[y * index_stride], &indices[y * index_stride + image.width]);
                padding.insert(padding.end(), &indices[y * index_stride + image.width],
                               &indices[(y + 1) * index_stride]);
            }
            EXPECT_EQ(FirstDifference(rows, whole, image.width), "") << image.name << " as " << format << " bytes";
            EXPECT_EQ(padding, std::vector<uint8_t>(padding.size(), 0xEE)) << "padding written";
        }
    }
}

TEST_P(EveryStrategy, ConvertFileWritesTheProgramsBytes) {
    Fixtures fixtures;
    for (size_t i = 0; i < fixtures.images.size(); ++i) {
        const std::string out = fixtures.dir.Path("library-" + fixtures.images[i].name + ".png");
        char err[256];
        ASSERT_EQ(od_convert_file(Strategy(), od_default_palette(), fixtures.paths[i].c_str(), out.c_str(), err,
                                  sizeof err),
                  OD_OK)
            << err;
        EXPECT_EQ(std::string(err), "");
        const std::string program = ReadFile(ProgramOutput(fixtures, i));
        EXPECT_FALSE(program.empty());
        EXPECT_TRUE(ReadFile(out) == program) << fixtures.images[i].name << ": other bytes than " << Program();
    }
}

// -p auto:N: the library chooses the program's palette from the same pixels,
// as RGB or as RGBA (alpha ignored), and dithers to its indices.
TEST_P(EveryStrategy, AutomaticPaletteGivesTheProgramsPaletteAndIndices) {
    Fixtures fixtures;
    for (size_t i = 0; i < fixtures.images.size(); ++i) {
        const Image& image = fixtures.images[i];
        for (size_t n : {5, 16}) {
            const std::string out = fixtures.dir.Path(Program() + "-auto-" + image.name + ".png");
            const std::string option = "auto:" + std::to_string(n);
            const auto run = e2e::RunProgram(e2e::ProgramPath(Program()),
                                             {Program(), "-p", option, fixtures.paths[i], out});
            ASSERT_EQ(run.status, 0) << run.err;
            const e2e::PaletteImage program = e2e::ReadPng(out);
            ASSERT_TRUE(program.ok && program.is_palette);
            for (od_format format : {OD_RGB8, OD_RGBA8}) {
                const std::vector<uint8_t> bytes = image.Bytes(format, image.width * format);
                char err[256];
                od_palette* palette = od_palette_from_image(bytes.data(), format, image.width * format, image.width,
                                                            image.height, n, 0, err, sizeof err);
                ASSERT_NE(palette, nullptr) << err;
                std::vector<uint32_t> colours;
                for (size_t c = 0; c < od_palette_size(palette); ++c) colours.push_back(od_palette_colour(palette, c));
                EXPECT_EQ(colours, program.palette) << image.name << " " << option;
                std::vector<uint8_t> indices(bytes.size() / format);
                EXPECT_EQ(od_dither(Strategy(), palette, bytes.data(), format, image.width * format, image.width,
                                    image.height, 0, 0, indices.data(), image.width, 0, err, sizeof err),
                          OD_OK)
                    << err;
                const std::vector<uint8_t> want(program.indices.begin(), program.indices.end());
                EXPECT_EQ(FirstDifference(indices, want, image.width), "") << image.name << " " << option;
                od_palette_free(palette);
            }
        }
    }
}

// -t, with the fixed palette and with -p auto:16: od_dither_ex and
// od_palette_from_image give the program's entries and indices, and
// od_convert_file_ex its bytes.
TEST_P(EveryStrategy, TransparencyIsTheProgramsAlone) {
    Fixtures fixtures;
    const Image& image = fixtures.images[0];  // the noise, with every alpha
    const std::string& in = fixtures.paths[0];
    for (unsigned automatic : {0u, 16u}) {
        const std::string out = fixtures.dir.Path(Program() + "-t.png");
        std::vector<std::string> argv = {Program(), "-t", in, out};
        if (automatic) argv.insert(argv.begin() + 1, {"-p", "auto:16"});
        const auto run = e2e::RunProgram(e2e::ProgramPath(Program()), argv);
        ASSERT_EQ(run.status, 0) << run.err;
        const e2e::PaletteImage program = e2e::ReadPng(out);
        ASSERT_TRUE(program.ok && program.is_palette);

        const std::vector<uint8_t> rgba = image.Bytes(OD_RGBA8, image.width * 4);
        char err[256];
        od_palette* chosen = automatic ? od_palette_from_image(rgba.data(), OD_RGBA8, image.width * 4, image.width,
                                                               image.height, automatic, 1, err, sizeof err)
                                       : nullptr;
        const od_palette* palette = automatic ? chosen : od_default_palette();
        ASSERT_NE(palette, nullptr) << err;
        const size_t n = od_palette_size(palette);
        std::vector<uint32_t> colours;
        for (size_t c = 0; c < n; ++c) colours.push_back(od_palette_colour(palette, c));
        ASSERT_EQ(program.palette.size(), n + 1);
        EXPECT_EQ(std::vector<uint32_t>(program.palette.begin(), program.palette.begin() + n), colours);
        EXPECT_EQ(program.alpha.back(), 127);

        od_options options = OD_OPTIONS_INIT;
        options.transparency = 1;
        std::vector<uint8_t> indices(size_t{image.width} * image.height);
        ASSERT_EQ(od_dither_ex(Strategy(), palette, rgba.data(), OD_RGBA8, image.width * 4, image.width, image.height,
                               0, 0, indices.data(), image.width, &options, err, sizeof err),
                  OD_OK)
            << err;
        const std::vector<uint8_t> want(program.indices.begin(), program.indices.end());
        EXPECT_EQ(FirstDifference(indices, want, image.width), "") << automatic;
        size_t transparent = 0;
        for (size_t i = 0; i < indices.size(); ++i) transparent += image.alpha[i] < 128;
        EXPECT_EQ(std::count(indices.begin(), indices.end(), uint8_t(n)), long(transparent));
        EXPECT_GT(transparent, 0u);

        const std::string library = fixtures.dir.Path("library-t.png");
        options.auto_colours = automatic;
        ASSERT_EQ(od_convert_file_ex(Strategy(), automatic ? nullptr : palette, in.c_str(), library.c_str(), &options,
                                     nullptr, err, sizeof err),
                  OD_OK)
            << err;
        EXPECT_TRUE(ReadFile(library) == ReadFile(out)) << "other bytes than " << Program() << " -t";
        od_palette_free(chosen);
    }
}

INSTANTIATE_TEST_SUITE_P(All, EveryStrategy, testing::Range(0, od_strategy_count()),
                         [](const testing::TestParamInfo<int>& info) { return std::string(od_strategy_label(info.param)); });

TEST(LibraryStrategies, NamesAndLabelsFindTheirNumber) {
    // The numbers are the C interface: these keep theirs for good, and a
    // strategy added later comes after them.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"kestrel_ordered_dither_1a", "1a"},   {"kestrel_ordered_dither_1ba", "1ba"},
        {"kestrel_ordered_dither_1bb", "1bb"}, {"kestrel_ordered_dither_1c", "1c"},
        {"kestrel_ordered_dither_1d", "1d"},   {"kestrel_ordered_dither_2a", "2a"},
        {"kestrel_ordered_dither_2b", "2b"},   {"kestrel_ordered_dither_3a", "3a"},
        {"tessel_pattern_dither", "tessel"},
    };
    const int count = od_strategy_count();
    ASSERT_GE(count, static_cast<int>(table.size()));
    for (int i = 0; i < count; ++i) {
        if (i < static_cast<int>(table.size())) {
            EXPECT_EQ(od_strategy_name(i), table[i].first);
            EXPECT_EQ(od_strategy_label(i), table[i].second);
        }
        EXPECT_EQ(od_strategy_find(od_strategy_name(i)), i);
        EXPECT_EQ(od_strategy_find(od_strategy_label(i)), i);
        EXPECT_NE(od_strategy_summary(i), nullptr);
    }
    // Every program this build made is one of them.
    for (const std::string& program : e2e::BuiltPrograms()) EXPECT_GE(od_strategy_find(program.c_str()), 0) << program;
    for (const char* unknown : {"", "1A", "kestrel_ordered_dither_1", "tessel_pattern_dither ", "4a"})
        EXPECT_EQ(od_strategy_find(unknown), -1) << unknown;
    EXPECT_EQ(od_strategy_find(nullptr), -1);
    for (int bad : {-1, count, INT_MIN, INT_MAX}) {
        EXPECT_EQ(od_strategy_name(bad), nullptr);
        EXPECT_EQ(od_strategy_label(bad), nullptr);
        EXPECT_EQ(od_strategy_summary(bad), nullptr);
    }
    EXPECT_STREQ(od_version(), OD_VERSION_STRING);
}

// What the page and Python show of a strategy is what its program's help says.
TEST(LibraryStrategies, SummaryIsTheProgramsHelp) {
    std::vector<std::string> seen;
    for (int i = 0; i < od_strategy_count(); ++i) {
        const std::string name = od_strategy_name(i);
        ASSERT_NE(od_strategy_summary(i), nullptr) << name;
        const std::string summary = od_strategy_summary(i);
        EXPECT_FALSE(summary.empty()) << name;
        const auto run = e2e::RunProgram(e2e::ProgramPath(name), {name, "--help"});
        EXPECT_NE(run.out.find("\nMixing plan: " + summary + ".\n"), std::string::npos) << run.out;
        EXPECT_EQ(std::find(seen.begin(), seen.end(), summary), seen.end()) << name << " shares its summary";
        seen.push_back(summary);
    }
}

TEST(LibraryPalettes, MadeFreedAndTakenByEveryStrategy) {
    const od_palette* fixed = od_default_palette();
    EXPECT_EQ(od_palette_size(fixed), 16u);
    EXPECT_EQ(od_palette_colour(fixed, 16), 0u);
    EXPECT_EQ(od_palette_size(nullptr), 0u);
    EXPECT_EQ(od_palette_colour(nullptr, 0), 0u);
    od_palette_free(const_cast<od_palette*>(fixed));  // a no-op
    od_palette_free(nullptr);
    EXPECT_EQ(od_default_palette(), fixed);
    EXPECT_EQ(od_palette_size(od_default_palette()), 16u);

    char err[256] = "untouched";
    const uint32_t colours[] = {0xFF102030, 0x00FFFFFF, 0x000000, 0x808080};
    od_palette* four = od_palette_new(colours, 4, err, sizeof err);
    ASSERT_NE(four, nullptr) << err;
    EXPECT_STREQ(err, "");
    ASSERT_EQ(od_palette_size(four), 4u);
    EXPECT_EQ(od_palette_colour(four, 0), 0x102030u);  // the top byte is not a colour
    EXPECT_EQ(od_palette_colour(four, 3), 0x808080u);
    const uint8_t pixel[3] = {1, 2, 3};
    uint8_t index = 0xEE;
    // (1, 2, 3) is exactly 60/64 of the way from #102030 to black, so 1a
    // mixes entries 0 and 2 at that ratio; threshold 0 shows entry 2.
    EXPECT_EQ(od_dither(0, four, pixel, OD_RGB8, 3, 1, 1, 0, 0, &index, 1, 1, err, sizeof err), OD_OK) << err;
    EXPECT_EQ(index, 2);
    od_palette_free(four);

    // The fixed 16 colours as a palette of one's own give the default's indices.
    std::vector<uint32_t> same;
    for (size_t i = 0; i < 16; ++i) same.push_back(od_palette_colour(fixed, i));
    od_palette* copy = od_palette_new(same.data(), same.size(), err, sizeof err);
    ASSERT_NE(copy, nullptr) << err;
    std::vector<uint8_t> ramp(3 * 64);
    for (size_t n = 0; n < ramp.size(); ++n) ramp[n] = static_cast<uint8_t>(n * 37 % 256);
    for (int strategy = 0; strategy < od_strategy_count(); ++strategy) {
        uint8_t own[64], by_default[64];
        ASSERT_EQ(od_dither(strategy, copy, ramp.data(), OD_RGB8, 24, 8, 8, 3, 5, own, 8, 1, err, sizeof err), OD_OK);
        ASSERT_EQ(od_dither(strategy, fixed, ramp.data(), OD_RGB8, 24, 8, 8, 3, 5, by_default, 8, 1, err, sizeof err),
                  OD_OK);
        EXPECT_EQ(0, std::memcmp(own, by_default, sizeof own)) << od_strategy_name(strategy);
    }
    od_palette_free(copy);

    const std::vector<uint32_t> many(257, 0);
    const uint32_t repeated[] = {0x102030, 0x405060, 0x102030};
    const struct {
        const uint32_t* colours;
        size_t n;
        const char* reason;
    } bad[] = {
        {colours, 1, "a palette needs 2 to 256 colours, not 1"},
        {colours, 0, "a palette needs 2 to 256 colours, not 0"},
        {many.data(), many.size(), "a palette needs 2 to 256 colours, not 257"},
        {repeated, 3, "colours 0 and 2 are the same (#102030)"},
        {nullptr, 4, "colours is NULL"},
    };
    for (const auto& c : bad) {
        EXPECT_EQ(od_palette_new(c.colours, c.n, err, sizeof err), nullptr) << c.reason;
        EXPECT_STREQ(err, c.reason);
    }
}

// The programs' palette file reader, behind the C interface: what it reads,
// and its one-line reasons, naming the file and the line.
TEST(LibraryPalettes, LoadedFromAFile) {
    e2e::TempDir tmp;
    const std::string gpl = tmp.Path("three.gpl"), bad = tmp.Path("bad.gpl"), missing = tmp.Path("missing.hex");
    e2e::WriteFile(gpl, "GIMP Palette\nName: three\n#\n255 0 0\tred\n0 255 0\tgreen\n0 0 255\tblue\n");
    e2e::WriteFile(bad, "GIMP Palette\n0 0 0\n0 256 0\n");
    char err[256] = "untouched";
    od_palette* three = od_palette_load(gpl.c_str(), err, sizeof err);
    ASSERT_NE(three, nullptr) << err;
    EXPECT_STREQ(err, "");
    ASSERT_EQ(od_palette_size(three), 3u);
    EXPECT_EQ(od_palette_colour(three, 0), 0xFF0000u);
    EXPECT_EQ(od_palette_colour(three, 2), 0x0000FFu);
    uint8_t index = 0xEE;
    const uint8_t pixel[3] = {250, 0, 0};
    // Nearer pure red than any mix 1c finds: entry 0 alone.
    EXPECT_EQ(od_dither(3, three, pixel, OD_RGB8, 3, 1, 1, 0, 0, &index, 1, 1, err, sizeof err), OD_OK) << err;
    EXPECT_EQ(index, 0);
    od_palette_free(three);

    const struct {
        const char* path;
        int code;
        int errno_value;
        std::string reason;
    } failures[] = {
        {bad.c_str(), OD_ERROR_BAD_PALETTE, 0, bad + ": line 3: channel \"256\" is outside 0-255"},
        {missing.c_str(), OD_ERROR_FILE, ENOENT, missing + ": No such file or directory"},
        {nullptr, OD_ERROR_NULL_ARGUMENT, 0, "path is NULL"},
    };
    for (const auto& c : failures) {
        EXPECT_EQ(od_palette_load(c.path, err, sizeof err), nullptr) << c.reason;
        EXPECT_EQ(std::string(err), c.reason);
        od_file_error where = OD_FILE_ERROR_INIT;
        od_palette* made = three;
        EXPECT_EQ(od_palette_load_ex(c.path, &made, &where, err, sizeof err), c.code) << c.reason;
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(std::string(err), c.reason);
        EXPECT_EQ(where.path, c.path ? c.path : nullptr) << c.reason;
        EXPECT_EQ(where.errno_value, c.errno_value) << c.reason;
    }
}

// The same palettes from bytes in memory, as the page has them: the text
// formats in the core, images through the file layer's decoder or, decoded
// elsewhere, their pixels; each gives what the file gives.
TEST(LibraryPalettes, FromBytesAndPixelsAsFromTheFile) {
    e2e::TempDir tmp;
    const std::string swatches = tmp.Path("swatches.png");
    // Three colours in a 3 x 2 strip, the third seen first on the second row.
    const uint32_t strip[6] = {0x102030, 0xFFFFFF, 0x102030, 0x000000, 0xFFFFFF, 0x102030};
    e2e::WriteTrueColourPng(swatches, 3, 2, [&](int x, int y) { return strip[y * 3 + x]; });
    const std::string png = ReadFile(swatches);
    const std::string hex = "#102030\nFFFFFF\n\n000000\n";
    auto colours = [](const od_palette* palette) {
        std::vector<uint32_t> out(od_palette_size(palette));
        for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(od_palette_entry(palette, i, &out[i]), OD_OK);
        return out;
    };
    const std::vector<uint32_t> expected = {0x102030, 0xFFFFFF, 0x000000};
    char err[256];
    od_palette* made = nullptr;

    ASSERT_EQ(od_palette_from_text(hex.data(), hex.size(), "list.hex", &made, err, sizeof err), OD_OK) << err;
    EXPECT_EQ(colours(made), expected);
    od_palette_free(made);
    ASSERT_EQ(od_palette_from_bytes(png.data(), png.size(), "swatches.png", &made, err, sizeof err), OD_OK) << err;
    EXPECT_EQ(colours(made), expected);
    od_palette_free(made);
    made = od_palette_load(swatches.c_str(), err, sizeof err);
    ASSERT_NE(made, nullptr) << err;
    EXPECT_EQ(colours(made), expected);
    od_palette_free(made);
    // RGBA rows with a padded stride, alpha ignored.
    std::vector<uint8_t> rgba(2 * 16, 0xA5);
    for (int i = 0; i < 6; ++i) {
        uint8_t* p = &rgba[(i / 3) * 16 + (i % 3) * 4];
        p[0] = strip[i] >> 16, p[1] = strip[i] >> 8 & 0xFF, p[2] = strip[i] & 0xFF, p[3] = i * 40;
    }
    ASSERT_EQ(od_palette_from_pixels(rgba.data(), OD_RGBA8, 16, 3, 2, "swatches.png", &made, err, sizeof err), OD_OK)
        << err;
    EXPECT_EQ(colours(made), expected);
    od_palette_free(made);

    // An image handed to the core's text reader is told apart, not misread.
    EXPECT_EQ(od_palette_from_text(png.data(), png.size(), "swatches.png", &made, err, sizeof err),
              OD_ERROR_PALETTE_IMAGE);
    EXPECT_EQ(made, nullptr);
    std::vector<uint8_t> grey(257 * 3);
    for (int i = 0; i < 257; ++i) grey[i * 3] = grey[i * 3 + 1] = static_cast<uint8_t>(i), grey[i * 3 + 2] = i > 255;
    const std::string damaged = png.substr(0, png.size() - 20), big_text(OD_MAX_PALETTE_TEXT_BYTES + 1, '0');
    const struct {
        const char* what;
        std::function<int()> call;
        int code;
        std::string message;
    } failures[] = {
        {"a bad hex line", [&] { return od_palette_from_text("12345\n", 6, "x.hex", &made, err, sizeof err); },
         OD_ERROR_BAD_PALETTE, "x.hex: line 1: expected RRGGBB or #RRGGBB"},
        {"no format", [&] { return od_palette_from_text("hello", 5, nullptr, &made, err, sizeof err); },
         OD_ERROR_BAD_PALETTE, "palette: unknown palette format (not a GIMP .gpl, Paint.NET .txt, .hex list or PNG image)"},
        {"text too large",
         [&] { return od_palette_from_text(big_text.data(), big_text.size(), "big.hex", &made, err, sizeof err); },
         OD_ERROR_TOO_LARGE, "big.hex: too large for a palette file (over 1 MiB)"},
        {"a damaged image",
         [&] { return od_palette_from_bytes(damaged.data(), damaged.size(), "cut.png", &made, err, sizeof err); },
         OD_ERROR_BAD_PALETTE, "cut.png: truncated PNG file"},
        {"257 colours",
         [&] { return od_palette_from_pixels(grey.data(), OD_RGB8, 257 * 3, 257, 1, "ramp", &made, err, sizeof err); },
         OD_ERROR_BAD_PALETTE, "ramp: more than 256 distinct colours (a 257th at x 256, y 0)"},
        {"one colour",
         [&] { return od_palette_from_pixels(grey.data(), OD_RGB8, 3, 1, 1, "dot", &made, err, sizeof err); },
         OD_ERROR_BAD_PALETTE, "dot: a palette needs 2 to 256 colours, not 1"},
        {"short stride",
         [&] { return od_palette_from_pixels(grey.data(), OD_RGB8, 5, 2, 1, "dot", &made, err, sizeof err); },
         OD_ERROR_BAD_STRIDE, "pixel_stride 5 is shorter than a row of 2 pixels (6 bytes)"},
        {"no out pointer", [&] { return od_palette_from_text("000000\n", 7, "x.hex", nullptr, err, sizeof err); },
         OD_ERROR_NULL_ARGUMENT, "palette is NULL"},
    };
    for (const auto& c : failures) {
        made = reinterpret_cast<od_palette*>(&made);  // any stale value is cleared
        EXPECT_EQ(c.call(), c.code) << c.what;
        EXPECT_EQ(std::string(err), c.message) << c.what;
        if (c.code != OD_ERROR_NULL_ARGUMENT) {
            EXPECT_EQ(made, nullptr) << c.what;
        }
    }
}

// The arguments of one od_dither call, valid until a case changes one.
struct Call {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(64, 0x80);
    std::vector<uint8_t> indices = std::vector<uint8_t>(64, 0xEE);
    int strategy = 0;
    const od_palette* palette = od_default_palette();
    const uint8_t* pixel_pointer = pixels.data();
    od_format format = OD_RGB8;
    size_t pixel_stride = 12;
    uint32_t width = 4, height = 3, origin_x = 0, origin_y = 0;
    uint8_t* index_pointer = indices.data();
    size_t index_stride = 4;
    int threads = 1;

    int Run(char* err, size_t err_size) const {
        return od_dither(strategy, palette, pixel_pointer, format, pixel_stride, width, height, origin_x, origin_y,
                         index_pointer, index_stride, threads, err, err_size);
    }
};

TEST(LibraryErrors, EachBadArgumentHasItsOwnCodeAndMessage) {
    const size_t huge = SIZE_MAX / 2;
    const struct {
        const char* what;
        std::function<void(Call&)> change;
        int code;
        std::string message;
    } cases[] = {
        {"strategy past the last", [](Call& c) { c.strategy = od_strategy_count(); }, OD_ERROR_UNKNOWN_STRATEGY,
         "unknown strategy " + std::to_string(od_strategy_count()) + " (0 to " + std::to_string(od_strategy_count() - 1) + ")"},
        {"negative strategy", [](Call& c) { c.strategy = -1; }, OD_ERROR_UNKNOWN_STRATEGY,
         "unknown strategy -1 (0 to " + std::to_string(od_strategy_count() - 1) + ")"},
        {"no palette", [](Call& c) { c.palette = nullptr; }, OD_ERROR_NULL_ARGUMENT, "palette is NULL"},
        {"unknown format", [](Call& c) { c.format = static_cast<od_format>(5); }, OD_ERROR_BAD_FORMAT,
         "unknown pixel format 5 (OD_RGB8 = 3 or OD_RGBA8 = 4)"},
        {"negative threads", [](Call& c) { c.threads = -1; }, OD_ERROR_BAD_THREADS,
         "threads is -1, not 0 (the default) to 1024"},
        {"too many threads", [](Call& c) { c.threads = 1025; }, OD_ERROR_BAD_THREADS,
         "threads is 1025, not 0 (the default) to 1024"},
        {"no pixels", [](Call& c) { c.pixel_pointer = nullptr; }, OD_ERROR_NULL_ARGUMENT, "pixels is NULL"},
        {"no indices", [](Call& c) { c.index_pointer = nullptr; }, OD_ERROR_NULL_ARGUMENT, "indices is NULL"},
        {"a side too long", [](Call& c) { c.width = 1000001; c.height = 1; }, OD_ERROR_TOO_LARGE,
         "a block of 1000001 x 1 pixels is larger than 268435456 pixels or 1000000 a side"},
        {"a height too long", [](Call& c) { c.width = 1; c.height = 1000001; }, OD_ERROR_TOO_LARGE,
         "a block of 1 x 1000001 pixels is larger than 268435456 pixels or 1000000 a side"},
        {"too many pixels", [](Call& c) { c.width = 16384; c.height = 16385; }, OD_ERROR_TOO_LARGE,
         "a block of 16384 x 16385 pixels is larger than 268435456 pixels or 1000000 a side"},
        {"origin_x past the edge", [](Call& c) { c.origin_x = UINT32_MAX - 3; }, OD_ERROR_BAD_ORIGIN,
         "a block of 4 x 3 at (4294967292, 0) reaches past coordinate 4294967295"},
        {"origin_y past the edge", [](Call& c) { c.origin_y = UINT32_MAX; }, OD_ERROR_BAD_ORIGIN,
         "a block of 4 x 3 at (0, 4294967295) reaches past coordinate 4294967295"},
        {"short RGB rows", [](Call& c) { c.pixel_stride = 11; }, OD_ERROR_BAD_STRIDE,
         "pixel_stride 11 is shorter than a row of 4 pixels (12 bytes)"},
        {"short RGBA rows", [](Call& c) { c.format = OD_RGBA8; c.pixel_stride = 15; }, OD_ERROR_BAD_STRIDE,
         "pixel_stride 15 is shorter than a row of 4 pixels (16 bytes)"},
        {"short index rows", [](Call& c) { c.index_stride = 3; }, OD_ERROR_BAD_STRIDE,
         "index_stride 3 is shorter than a row of 4 indices"},
        {"pixel bytes beyond size_t", [&](Call& c) { c.pixel_stride = huge; }, OD_ERROR_OVERFLOW,
         "pixel_stride " + std::to_string(huge) + " times 3 rows overflows size_t"},
        {"index bytes beyond size_t", [&](Call& c) { c.index_stride = huge; }, OD_ERROR_OVERFLOW,
         "index_stride " + std::to_string(huge) + " times 3 rows overflows size_t"},
    };
    for (const auto& c : cases) {
        Call call;
        c.change(call);
        char err[256];
        EXPECT_EQ(call.Run(err, sizeof err), c.code) << c.what;
        EXPECT_EQ(std::string(err), c.message) << c.what;
        EXPECT_EQ(call.indices, std::vector<uint8_t>(64, 0xEE)) << c.what << ": indices written";
    }
}

TEST(LibraryErrors, TransparencyNeedsRoomAndOlderRecordsGoWithout) {
    std::vector<uint32_t> grey(256);
    for (uint32_t i = 0; i < 256; ++i) grey[i] = i * 0x010101;
    char err[256];
    od_palette* full = od_palette_new(grey.data(), grey.size(), err, sizeof err);
    ASSERT_NE(full, nullptr) << err;
    const uint8_t pixels[8] = {10, 20, 30, 0, 40, 50, 60, 255};
    uint8_t indices[2] = {0xEE, 0xEE};
    od_options options = OD_OPTIONS_INIT;
    options.transparency = 1;
    const std::string no_room =
        "a palette of 256 colours leaves no room for the transparent entry: transparency needs 255 at most";
    EXPECT_EQ(od_dither_ex(0, full, pixels, OD_RGBA8, 8, 2, 1, 0, 0, indices, 2, &options, err, sizeof err),
              OD_ERROR_BAD_PALETTE);
    EXPECT_EQ(std::string(err), no_room);
    EXPECT_EQ(indices[0], 0xEE);
    options.auto_colours = 256;
    EXPECT_EQ(od_convert_file_ex(0, nullptr, "in.png", "out.png", &options, nullptr, err, sizeof err),
              OD_ERROR_BAD_PALETTE);
    EXPECT_EQ(std::string(err), no_room);
    options.auto_colours = 1;
    EXPECT_EQ(od_convert_file_ex(0, nullptr, "in.png", "out.png", &options, nullptr, err, sizeof err),
              OD_ERROR_BAD_PALETTE);
    EXPECT_EQ(std::string(err), "an automatic palette has 2 to 256 colours, not 1");
    // A caller built before transparency: its record ends after threads, so
    // whatever lies beyond is not read.
    options.auto_colours = 0;
    options.size = offsetof(od_options, transparency);
    EXPECT_EQ(od_dither_ex(0, full, pixels, OD_RGBA8, 8, 2, 1, 0, 0, indices, 2, &options, err, sizeof err), OD_OK)
        << err;
    uint8_t plain[2];
    ASSERT_EQ(od_dither(0, full, pixels, OD_RGBA8, 8, 2, 1, 0, 0, plain, 2, 0, err, sizeof err), OD_OK);
    EXPECT_EQ(std::vector<uint8_t>(indices, indices + 2), std::vector<uint8_t>(plain, plain + 2));
    od_palette_free(full);
}

TEST(LibraryErrors, AutomaticPaletteRefusesWhatOdDitherRefuses) {
    const uint8_t pixels[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    struct Case {
        const uint8_t* pixels;
        int format;
        size_t stride, n;
        uint32_t width, height;
        const char* message;
    };
    const Case cases[] = {
        {pixels, OD_RGB8, 6, 1, 2, 2, "an automatic palette has 2 to 256 colours, not 1"},
        {pixels, OD_RGB8, 6, 257, 2, 2, "an automatic palette has 2 to 256 colours, not 257"},
        {pixels, 2, 6, 16, 2, 2, "unknown pixel format 2 (OD_RGB8 = 3 or OD_RGBA8 = 4)"},
        {nullptr, OD_RGB8, 6, 16, 2, 2, "pixels is NULL"},
        {pixels, OD_RGB8, 5, 16, 2, 2, "pixel_stride 5 is shorter than a row of 2 pixels (6 bytes)"},
        {pixels, OD_RGB8, 6, 16, OD_MAX_SIDE + 1, 1, "larger than"},
        {pixels, OD_RGBA8, SIZE_MAX, 16, 1, 3, "overflows size_t"},
    };
    for (const Case& c : cases) {
        char err[160] = "untouched";
        od_palette* palette = od_palette_from_image(c.pixels, static_cast<od_format>(c.format), c.stride, c.width,
                                                    c.height, c.n, 0, err, sizeof err);
        EXPECT_EQ(palette, nullptr) << c.message;
        EXPECT_NE(std::string(err).find(c.message), std::string::npos) << err;
        od_palette_free(palette);
    }
    // Nothing to choose from: black and white, pixels unread.
    char err[160];
    od_palette* empty = od_palette_from_image(nullptr, OD_RGB8, 0, 0, 5, 16, 0, err, sizeof err);
    ASSERT_NE(empty, nullptr) << err;
    EXPECT_EQ(od_palette_size(empty), 2u);
    EXPECT_EQ(od_palette_colour(empty, 0), 0x000000u);
    EXPECT_EQ(od_palette_colour(empty, 1), 0xFFFFFFu);
    od_palette_free(empty);
}

TEST(LibraryErrors, EmptyBlocksAndMessageBuffers) {
    char err[64] = "untouched";
    Call empty;
    empty.pixel_pointer = nullptr;
    empty.index_pointer = nullptr;
    empty.pixel_stride = empty.index_stride = 0;
    for (auto [w, h] : {std::pair{0u, 3u}, {4u, 0u}, {0u, 0u}}) {
        empty.width = w;
        empty.height = h;
        EXPECT_EQ(empty.Run(err, sizeof err), OD_OK) << w << " x " << h;
        EXPECT_STREQ(err, "");
    }

    // The block that ends exactly at the last coordinate is taken.
    Call last;
    last.origin_x = UINT32_MAX - last.width;
    last.origin_y = UINT32_MAX - last.height;
    EXPECT_EQ(last.Run(err, sizeof err), OD_OK) << err;
    EXPECT_EQ(std::count(last.indices.begin(), last.indices.begin() + 12, 0xEE), 0);

    Call bad;
    bad.strategy = 12;
    char small[8];
    EXPECT_EQ(bad.Run(small, sizeof small), OD_ERROR_UNKNOWN_STRATEGY);
    EXPECT_STREQ(small, "unknown");  // cut to fit, terminated
    EXPECT_EQ(bad.Run(nullptr, 100), OD_ERROR_UNKNOWN_STRATEGY);
    char none[4] = "abc";
    EXPECT_EQ(bad.Run(none, 0), OD_ERROR_UNKNOWN_STRATEGY);
    EXPECT_STREQ(none, "abc");
}

TEST(LibraryErrors, ConvertFileNamesTheFileAtFault) {
    e2e::TempDir tmp;
    const std::string good = tmp.Path("good.png"), text = tmp.Path("text.png");
    e2e::WriteTrueColourPng(good, 5, 4, [](int x, int y) { return Hash(x, y) & 0xFFFFFF; });
    e2e::WriteFile(text, "not an image at all");
    const char* const none = nullptr;
    const std::string missing = tmp.Path("missing.png"), nowhere = tmp.Path("no/such/dir/out.png");
    // Every output in the test's own folder: the strings outlive the table.
    const std::string out = tmp.Path("out.png"), out_a = tmp.Path("a.png"), out_b = tmp.Path("b.png");
    const int count = od_strategy_count();
    const struct {
        const char* what;
        int strategy;
        const od_palette* palette;
        const char* in;
        const char* out;
        int code;
        std::string message;
    } cases[] = {
        {"unknown strategy", count, od_default_palette(), good.c_str(), out.c_str(), OD_ERROR_UNKNOWN_STRATEGY,
         "unknown strategy " + std::to_string(count) + " (0 to " + std::to_string(count - 1) + ")"},
        {"no palette", 0, nullptr, good.c_str(), out.c_str(), OD_ERROR_NULL_ARGUMENT, "palette is NULL"},
        {"no input path", 0, od_default_palette(), none, out.c_str(), OD_ERROR_NULL_ARGUMENT, "input_path is NULL"},
        {"no output path", 0, od_default_palette(), good.c_str(), none, OD_ERROR_NULL_ARGUMENT, "output_path is NULL"},
        {"missing input", 3, od_default_palette(), missing.c_str(), out_a.c_str(), OD_ERROR_FILE,
         missing + ": No such file or directory"},
        {"not a PNG", 5, od_default_palette(), text.c_str(), out_b.c_str(), OD_ERROR_FILE,
         text + ": not a PNG, JPEG, WebP, GIF, TIFF or BMP file"},
        {"unwritable output", 7, od_default_palette(), good.c_str(), nowhere.c_str(), OD_ERROR_FILE,
         nowhere + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        char err[512];
        EXPECT_EQ(od_convert_file(c.strategy, c.palette, c.in, c.out, err, sizeof err), c.code) << c.what;
        EXPECT_EQ(std::string(err), c.message) << c.what;
        // The record says which of the two files, and the system's reason.
        od_file_error where = OD_FILE_ERROR_INIT;
        EXPECT_EQ(od_convert_file_ex(c.strategy, c.palette, c.in, c.out, nullptr, &where, err, sizeof err), c.code)
            << c.what;
        EXPECT_EQ(std::string(err), c.message) << c.what;
        const int errno_value = c.message.find("No such file") != std::string::npos ? ENOENT : 0;
        EXPECT_EQ(where.errno_value, errno_value) << c.what;
        EXPECT_EQ(where.path, c.code != OD_ERROR_FILE ? nullptr
                              : c.message.rfind(c.in, 0) == 0 ? c.in : c.out)
            << c.what;
    }
    od_options bad_threads = OD_OPTIONS_INIT, unset{};
    bad_threads.threads = -1;
    char err[256];
    EXPECT_EQ(od_convert_file_ex(0, od_default_palette(), good.c_str(), tmp.Path("c.png").c_str(), &bad_threads,
                                 nullptr, err, sizeof err),
              OD_ERROR_BAD_THREADS)
        << err;
    EXPECT_EQ(od_convert_file_ex(0, od_default_palette(), good.c_str(), tmp.Path("c.png").c_str(), &unset, nullptr,
                                 err, sizeof err),
              OD_ERROR_BAD_OPTIONS)
        << err;
    EXPECT_FALSE(e2e::FileExists(tmp.Path("c.png")));
    EXPECT_FALSE(e2e::FileExists(out_a) || e2e::FileExists(out_b) || e2e::FileExists(out));
}

// The first use of every strategy happens here, on many threads at once, so
// that their tables are built while other threads wait to read them; the
// results are then checked against one thread's, strategy by strategy.
TEST(LibraryThreads, ManyThreadsWithDifferentStrategiesAtOnce) {
    Fixtures fixtures;
    const Image& image = fixtures.images[0];
    const std::vector<uint8_t> rgba = image.Bytes(OD_RGBA8, image.width * 4);
    const int count = od_strategy_count();
    constexpr int kThreads = 24;
    // results[t][k]: what thread t got for strategy (t + k) % count.
    std::vector<std::vector<std::vector<uint8_t>>> results(kThreads);
    std::vector<std::string> file_results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < count; ++k) {
                const int strategy = (t + k) % count;
                std::vector<uint8_t> out(size_t{image.width} * image.height, 0xEE);
                if (od_dither(strategy, od_default_palette(), rgba.data(), OD_RGBA8, image.width * 4, image.width,
                              image.height, 0, 0, out.data(), image.width, t % 4 == 0 ? 2 : 1, nullptr, 0) != OD_OK)
                    out.clear();
                results[t].push_back(std::move(out));
            }
            // The file job of one strategy as well, alongside the others.
            const std::string out = fixtures.dir.Path("thread-" + std::to_string(t) + ".png");
            if (od_convert_file(t % count, od_default_palette(), fixtures.paths[0].c_str(), out.c_str(), nullptr, 0) ==
                OD_OK)
                file_results[t] = ReadFile(out);
        });
    for (auto& thread : threads) thread.join();

    for (int strategy = 0; strategy < count; ++strategy) {
        const std::vector<uint8_t> want = DitherWhole(strategy, image, 1);
        const std::string file = fixtures.dir.Path("alone.png");
        ASSERT_EQ(od_convert_file(strategy, od_default_palette(), fixtures.paths[0].c_str(), file.c_str(), nullptr, 0),
                  OD_OK);
        const std::string want_file = ReadFile(file);
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(FirstDifference(results[t][(strategy - t % count + count) % count], want, image.width), "")
                << od_strategy_label(strategy) << " on thread " << t;
            if (t % count == strategy) {
                EXPECT_TRUE(file_results[t] == want_file) << "file job on thread " << t;
            }
        }
    }
}

}  // namespace

namespace {

// The address space this process holds now, in bytes.
size_t AddressSpaceNow() {
    std::string statm = ReadFile("/proc/self/statm");
    return std::stoull(statm) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Runs call in a child whose address space may grow by `room` bytes at
// most: its exit status is 0 for OD_OK, 1 for OD_ERROR_OUT_OF_MEMORY, 2 for
// any other code, and a signal when it crashed or aborted.
int UnderMemoryLimit(size_t room, const std::function<int()>& call) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const rlimit limit{AddressSpaceNow() + room, RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
        const int code = call();
        _exit(code == OD_OK ? 0 : code == OD_ERROR_OUT_OF_MEMORY ? 1 : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

}  // namespace

// Every entry point that allocates returns OD_ERROR_OUT_OF_MEMORY (or
// succeeds) when memory runs out: nothing aborts, nothing throws. The
// 256-colour palette's tables cannot be built in the room given, so the
// calls that dither must fail so.
TEST(LibraryErrors, EveryEntryPointReportsRunningOutOfMemory) {
    e2e::TempDir tmp;
    std::vector<uint32_t> ramp;
    for (uint32_t i = 0; i < 256; ++i) ramp.push_back(i << 16 | (255 - i) << 8 | (i * 7 & 0xFF));
    std::string hex;
    for (uint32_t c : ramp) {
        char line[8];
        std::snprintf(line, sizeof line, "%06X\n", static_cast<unsigned>(c));
        hex += line;
    }
    const std::string input = tmp.Path("in.png"), hex_path = tmp.Path("ramp.hex"), out = tmp.Path("out.png");
    e2e::WriteFile(hex_path, hex);
    e2e::WriteTrueColourPng(input, 64, 64, [](int x, int y) { return Hash(x, y) & 0xFFFFFF; });
    // The ramp as a 16 x 16 palette image, in bytes and as pixels.
    e2e::WriteTrueColourPng(tmp.Path("ramp.png"), 16, 16, [&](int x, int y) { return ramp[y * 16 + x]; });
    const std::string png = ReadFile(tmp.Path("ramp.png"));
    std::vector<uint8_t> swatches;
    for (uint32_t c : ramp) swatches.insert(swatches.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    std::vector<uint8_t> pixels(64 * 64 * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(Hash(i, 7));
    std::vector<uint8_t> indices(64 * 64);
    char err[256];
    od_palette* made = nullptr;
    ASSERT_EQ(od_palette_new_ex(ramp.data(), ramp.size(), &made, err, sizeof err), OD_OK) << err;
    // A fresh palette for each call, so that no table is built beforehand.
    auto fresh = [&] {
        od_palette* p = nullptr;
        return od_palette_new_ex(ramp.data(), ramp.size(), &p, nullptr, 0) == OD_OK ? p : nullptr;
    };
    auto freed = [](od_palette* p, int code) {
        od_palette_free(p);
        return code;
    };
    od_options one_thread = OD_OPTIONS_INIT;
    one_thread.threads = 1;
    const struct {
        const char* what;
        std::function<int()> call;
        bool must_fail;
    } calls[] = {
        {"od_palette_new_ex", [&] { return freed(made, od_palette_new_ex(ramp.data(), 256, &made, err, sizeof err)); },
         false},
        {"od_palette_from_text",
         [&] { return freed(made, od_palette_from_text(hex.data(), hex.size(), "r.hex", &made, err, sizeof err)); },
         false},
        {"od_palette_from_bytes",
         [&] { return freed(made, od_palette_from_bytes(png.data(), png.size(), "p.png", &made, err, sizeof err)); },
         false},
        {"od_palette_from_pixels",
         [&] {
             return freed(made, od_palette_from_pixels(swatches.data(), OD_RGB8, 16 * 3, 16, 16, "p", &made, err,
                                                      sizeof err));
         },
         false},
        {"od_palette_load_ex",
         [&] { return freed(made, od_palette_load_ex(hex_path.c_str(), &made, nullptr, err, sizeof err)); }, false},
        {"od_palette_from_image",
         [&] {
             made = od_palette_from_image(pixels.data(), OD_RGB8, 64 * 3, 64, 64, 256, 0, err, sizeof err);
             return freed(made, made ? OD_OK : std::strcmp(err, "out of memory") ? -99 : OD_ERROR_OUT_OF_MEMORY);
         },
         false},
        {"od_dither",
         [&] {
             od_palette* p = fresh();
             return freed(p, od_dither(1, p, pixels.data(), OD_RGB8, 64 * 3, 64, 64, 0, 0, indices.data(), 64, 1, err,
                                       sizeof err));
         },
         true},
        {"od_convert_file",
         [&] {
             od_palette* p = fresh();
             return freed(p, od_convert_file(3, p, input.c_str(), out.c_str(), err, sizeof err));
         },
         true},
        {"od_convert_file_ex",
         [&] {
             od_palette* p = fresh();
             return freed(p, od_convert_file_ex(4, p, input.c_str(), out.c_str(), &one_thread, nullptr, err,
                                                sizeof err));
         },
         true},
    };
    od_palette_free(made);
    made = nullptr;
    for (const auto& c : calls) {
        const int status = UnderMemoryLimit(size_t{24} << 20, c.call);
        ASSERT_TRUE(WIFEXITED(status)) << c.what << " was killed by signal " << WTERMSIG(status);
        EXPECT_LE(WEXITSTATUS(status), 1) << c.what << " returned another error";
        if (c.must_fail) {
            EXPECT_EQ(WEXITSTATUS(status), 1) << c.what << " did not run out of memory";
        }
    }
    EXPECT_FALSE(e2e::FileExists(out));
}
