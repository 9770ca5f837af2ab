// The frame-by-frame interface, linked as callers link it: a clip read,
// dithered and written through the handles gives the bytes of the programs'
// --frames, a clip written reads back as its frames, and each misuse has
// its code.
#include "ordered_dither.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

constexpr uint32_t kWidth = 23, kHeight = 17, kFrames = 6;

// 216 colours of a cube: room for the entry of unchanged pixels.
std::vector<uint32_t> CubeColours() {
    std::vector<uint32_t> colours;
    for (uint32_t r = 0; r < 6; ++r)
        for (uint32_t g = 0; g < 6; ++g)
            for (uint32_t b = 0; b < 6; ++b) colours.push_back(r * 51 << 16 | g * 51 << 8 | b * 51);
    return colours;
}

// Frame k: a still pattern with a block of one colour moving across it.
std::vector<uint8_t> FrameIndices(uint32_t k) {
    std::vector<uint8_t> indices(kWidth * kHeight);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const bool block = x >= 2 + 3 * k && x < 7 + 3 * k && y >= 4 && y < 9;
            indices[y * kWidth + x] = block ? 180 : static_cast<uint8_t>((x * 7 + y * 13) % 216);
        }
    return indices;
}

struct Palette {
    od_palette* palette = nullptr;
    explicit Palette(const std::vector<uint32_t>& colours) {
        char err[256];
        EXPECT_EQ(od_palette_new_ex(colours.data(), colours.size(), &palette, err, sizeof err), OD_OK) << err;
    }
    ~Palette() { od_palette_free(palette); }
};

// The clip of FrameIndices in the cube's colours, written by the interface.
std::string WriteSource(const e2e::TempDir& dir, od_animation_format format, const char* name) {
    const Palette cube(CubeColours());
    od_animation_writer* writer = nullptr;
    char err[256];
    EXPECT_EQ(od_animation_writer_new(format, cube.palette, kWidth, kHeight, 0, 0, &writer, err, sizeof err), OD_OK)
        << err;
    for (uint32_t k = 0; k < kFrames; ++k) {
        const std::vector<uint8_t> indices = FrameIndices(k);
        EXPECT_EQ(od_animation_writer_append(writer, indices.data(), kWidth, 40 + 10 * k, err, sizeof err), OD_OK)
            << err;
    }
    const std::string path = dir.Path(name);
    EXPECT_EQ(od_animation_writer_finish(writer, path.c_str(), nullptr, err, sizeof err), OD_OK) << err;
    od_animation_writer_free(writer);
    return path;
}

TEST(LibraryAnimations, WrittenClipsReadBackFrameForFrame) {
    e2e::TempDir dir;
    const std::vector<uint32_t> cube = CubeColours();
    for (const auto& [format, name] : {std::pair{OD_GIF, "clip.gif"}, std::pair{OD_APNG, "clip.png"}}) {
        const std::string path = WriteSource(dir, format, name);
        od_animation* clip = nullptr;
        char err[256];
        ASSERT_EQ(od_animation_open(path.c_str(), &clip, nullptr, err, sizeof err), OD_OK) << err;
        EXPECT_EQ(od_animation_width(clip), kWidth);
        EXPECT_EQ(od_animation_height(clip), kHeight);
        for (int pass = 0; pass < 2; ++pass) {
            const uint8_t* pixels = nullptr;
            uint32_t delay = 0, k = 0;
            for (; od_animation_next(clip, &pixels, &delay, err, sizeof err) == 1; ++k) {
                ASSERT_LT(k, kFrames);
                EXPECT_EQ(delay, 40 + 10 * k) << name;
                const std::vector<uint8_t> indices = FrameIndices(k);
                for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
                    const uint32_t c = cube[indices[i]];
                    const uint32_t got = uint32_t{pixels[4 * i]} << 16 | pixels[4 * i + 1] << 8 | pixels[4 * i + 2];
                    ASSERT_EQ(got, c) << name << " frame " << k << " pixel " << i;
                    ASSERT_EQ(pixels[4 * i + 3], 255);
                }
            }
            EXPECT_EQ(k, kFrames) << name << ": " << err;
            EXPECT_EQ(od_animation_plays(clip), 0u);
            od_animation_rewind(clip);
        }
        od_animation_close(clip);
    }
}

TEST(LibraryAnimations, FrameByFrameGivesTheProgramsFramesOutput) {
    e2e::TempDir dir;
    const std::string source = WriteSource(dir, OD_GIF, "source.gif");
    for (int strategy = 0; strategy < od_strategy_count(); ++strategy) {
        const std::string program = od_strategy_name(strategy);
        for (const char* suffix : {".png", ".gif"}) {
            const std::string by_program = dir.Path(program + "-program" + suffix);
            const auto run = e2e::RunProgram(e2e::ProgramPath(program), {program, "--frames", source, by_program});
            ASSERT_EQ(run.status, 0) << run.err;

            char err[256];
            od_animation* clip = nullptr;
            ASSERT_EQ(od_animation_open(source.c_str(), &clip, nullptr, err, sizeof err), OD_OK) << err;
            od_animation_writer* writer = nullptr;
            const uint8_t* pixels = nullptr;
            uint32_t delay = 0;
            std::vector<uint8_t> indices(kWidth * kHeight);
            while (od_animation_next(clip, &pixels, &delay, err, sizeof err) == 1) {
                if (!writer) {
                    ASSERT_EQ(od_animation_writer_new(suffix[1] == 'g' ? OD_GIF : OD_APNG, od_default_palette(), kWidth,
                                                      kHeight, od_animation_plays(clip), 0, &writer, err, sizeof err),
                              OD_OK);
                }
                ASSERT_EQ(od_dither(strategy, od_default_palette(), pixels, OD_RGBA8, kWidth * 4, kWidth, kHeight, 0, 0,
                                    indices.data(), kWidth, 1, err, sizeof err),
                          OD_OK);
                ASSERT_EQ(od_animation_writer_append(writer, indices.data(), kWidth, delay, err, sizeof err), OD_OK);
            }
            od_animation_close(clip);
            const std::string by_handles = dir.Path(program + "-handles" + suffix);
            ASSERT_EQ(od_animation_writer_finish(writer, by_handles.c_str(), nullptr, err, sizeof err), OD_OK) << err;
            od_animation_writer_free(writer);
            EXPECT_EQ(e2e::ReadFile(by_handles), e2e::ReadFile(by_program)) << program << suffix;

            const std::string by_job = dir.Path(program + "-job" + suffix);
            const char* inputs[] = {source.c_str()};
            ASSERT_EQ(od_convert_animation(strategy, od_default_palette(), inputs, 1, by_job.c_str(), nullptr, nullptr,
                                           err, sizeof err),
                      OD_OK)
                << err;
            EXPECT_EQ(e2e::ReadFile(by_job), e2e::ReadFile(by_program)) << program << suffix;
        }
    }
}

TEST(LibraryAnimations, AutomaticPaletteOverTheClipIsTheProgramsToo) {
    e2e::TempDir dir;
    const std::string source = WriteSource(dir, OD_APNG, "source.png");
    const std::string by_program = dir.Path("program.png"), by_job = dir.Path("job.png");
    const auto run = e2e::RunProgram(e2e::ProgramPath("kestrel_ordered_dither_2b"),
                                     {"kestrel_ordered_dither_2b", "--frames", "-p", "auto:12", source, by_program});
    ASSERT_EQ(run.status, 0) << run.err;
    od_options options = OD_OPTIONS_INIT;
    options.auto_colours = 12;
    const char* inputs[] = {source.c_str()};
    char err[256];
    ASSERT_EQ(od_convert_animation(od_strategy_find("2b"), nullptr, inputs, 1, by_job.c_str(), &options, nullptr, err,
                                   sizeof err),
              OD_OK)
        << err;
    EXPECT_EQ(e2e::ReadFile(by_job), e2e::ReadFile(by_program));
}

// The clip's palette by hand: every frame into one histogram, the palette
// from it, then a second pass that dithers; the program's -p auto:N --frames.
TEST(LibraryAnimations, HistogramOverTheFramesThenDitherIsTheProgramsAutomaticPalette) {
    e2e::TempDir dir;
    const std::string source = WriteSource(dir, OD_GIF, "source.gif");
    const std::string by_program = dir.Path("program.gif"), by_handles = dir.Path("handles.gif");
    const auto run = e2e::RunProgram(e2e::ProgramPath("kestrel_ordered_dither_1c"),
                                     {"kestrel_ordered_dither_1c", "-p", "auto:7", source, by_program});
    ASSERT_EQ(run.status, 0) << run.err;
    char err[256];
    od_animation* clip = nullptr;
    ASSERT_EQ(od_animation_open(source.c_str(), &clip, nullptr, err, sizeof err), OD_OK) << err;
    od_histogram* histogram = nullptr;
    ASSERT_EQ(od_histogram_new(&histogram, err, sizeof err), OD_OK);
    const uint8_t* pixels = nullptr;
    uint32_t delay = 0;
    while (od_animation_next(clip, &pixels, &delay, err, sizeof err) == 1)
        ASSERT_EQ(od_histogram_add(histogram, pixels, OD_RGBA8, kWidth * 4, kWidth, kHeight, 0, err, sizeof err),
                  OD_OK);
    od_palette* palette = nullptr;
    ASSERT_EQ(od_palette_from_histogram(histogram, 7, 0, &palette, err, sizeof err), OD_OK) << err;
    od_histogram_free(histogram);
    od_animation_rewind(clip);
    od_animation_writer* writer = nullptr;
    ASSERT_EQ(od_animation_writer_new(OD_GIF, palette, kWidth, kHeight, od_animation_plays(clip), 0, &writer, err,
                                      sizeof err),
              OD_OK);
    std::vector<uint8_t> indices(kWidth * kHeight);
    const int strategy = od_strategy_find("1c");
    while (od_animation_next(clip, &pixels, &delay, err, sizeof err) == 1) {
        ASSERT_EQ(od_dither(strategy, palette, pixels, OD_RGBA8, kWidth * 4, kWidth, kHeight, 0, 0, indices.data(),
                            kWidth, 0, err, sizeof err),
                  OD_OK);
        ASSERT_EQ(od_animation_writer_append(writer, indices.data(), kWidth, delay, err, sizeof err), OD_OK);
    }
    ASSERT_EQ(od_animation_writer_finish(writer, by_handles.c_str(), nullptr, err, sizeof err), OD_OK) << err;
    od_animation_writer_free(writer);
    od_animation_close(clip);
    od_palette_free(palette);
    EXPECT_EQ(e2e::ReadFile(by_handles), e2e::ReadFile(by_program));
}

TEST(LibraryAnimations, EachMisuseHasItsCodeAndWritesNothing) {
    e2e::TempDir dir;
    const Palette small({0x000000, 0xFFFFFF});
    std::vector<uint32_t> full;
    for (uint32_t i = 0; i < 256; ++i) full.push_back(i * 0x010101u ^ (i & 1) << 16);
    const Palette large(full);
    char err[256];
    od_animation* clip = nullptr;
    od_file_error where = OD_FILE_ERROR_INIT;
    const std::string missing = dir.Path("missing.gif");
    EXPECT_EQ(od_animation_open(missing.c_str(), &clip, &where, err, sizeof err), OD_ERROR_FILE);
    EXPECT_EQ(where.errno_value, ENOENT);
    EXPECT_EQ(std::string(err), missing + ": No such file or directory");
    EXPECT_EQ(od_animation_open(nullptr, &clip, nullptr, err, sizeof err), OD_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(clip, nullptr);
    const std::string text = dir.Path("text.gif");
    // A GIF's header of a 4 x 4 screen, and nothing after it.
    const char header[] = "GIF89a\x04\x00\x04\x00\x00\x00\x00";
    FILE* f = std::fopen(text.c_str(), "wb");
    std::fwrite(header, 1, sizeof header - 1, f);
    std::fclose(f);
    // The header is sound; the frame that is not there fails.
    ASSERT_EQ(od_animation_open(text.c_str(), &clip, nullptr, err, sizeof err), OD_OK) << err;
    const uint8_t* pixels = nullptr;
    uint32_t delay = 0;
    EXPECT_EQ(od_animation_next(clip, &pixels, &delay, err, sizeof err), OD_ERROR_FILE);
    EXPECT_EQ(std::string(err).rfind("damaged or truncated GIF file", 0), 0u) << err;
    EXPECT_EQ(pixels, nullptr);
    od_animation_close(clip);

    struct NewCase {
        const char* what;
        int format;
        const od_palette* palette;
        uint32_t width, height;
        int transparency;
        int code;
    };
    const NewCase cases[] = {
        {"unknown format", 7, small.palette, 4, 4, 0, OD_ERROR_BAD_FORMAT},
        {"no palette", OD_GIF, nullptr, 4, 4, 0, OD_ERROR_NULL_ARGUMENT},
        {"no width", OD_APNG, small.palette, 0, 4, 0, OD_ERROR_TOO_LARGE},
        {"too wide", OD_APNG, small.palette, OD_MAX_SIDE + 1, 1, 0, OD_ERROR_TOO_LARGE},
        {"no room for transparency", OD_GIF, large.palette, 4, 4, 1, OD_ERROR_BAD_PALETTE},
        {"256 colours without it", OD_GIF, large.palette, 4, 4, 0, OD_OK},
    };
    for (const NewCase& c : cases) {
        od_animation_writer* writer = nullptr;
        EXPECT_EQ(od_animation_writer_new(static_cast<od_animation_format>(c.format), c.palette, c.width, c.height, 1,
                                          c.transparency, &writer, err, sizeof err),
                  c.code)
            << c.what;
        EXPECT_EQ(writer != nullptr, c.code == OD_OK) << c.what;
        od_animation_writer_free(writer);
    }

    od_animation_writer* writer = nullptr;
    ASSERT_EQ(od_animation_writer_new(OD_APNG, small.palette, 4, 2, 1, 1, &writer, err, sizeof err), OD_OK);
    const std::string out = dir.Path("out.png");
    // No frame yet: nothing to write.
    EXPECT_EQ(od_animation_writer_finish(writer, out.c_str(), nullptr, err, sizeof err), OD_ERROR_FILE);
    EXPECT_FALSE(e2e::FileExists(out));
    od_animation_writer_free(writer);
    ASSERT_EQ(od_animation_writer_new(OD_APNG, small.palette, 4, 2, 1, 1, &writer, err, sizeof err), OD_OK);
    const uint8_t good[8] = {0, 1, 2, 0, 1, 1, 0, 2};  // 2: the transparent entry
    const uint8_t bad[8] = {0, 1, 2, 3, 0, 0, 0, 0};
    EXPECT_EQ(od_animation_writer_append(writer, good, 3, 100, err, sizeof err), OD_ERROR_BAD_STRIDE);
    EXPECT_EQ(od_animation_writer_append(writer, nullptr, 4, 100, err, sizeof err), OD_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(od_animation_writer_append(writer, bad, 4, 100, err, sizeof err), OD_ERROR_BAD_INDEX);
    EXPECT_EQ(std::string(err), "index 3 at (3, 0) is past the palette's 3 entries");
    EXPECT_EQ(od_animation_writer_append(writer, good, 4, 100, err, sizeof err), OD_OK);
    EXPECT_EQ(od_animation_writer_append(writer, good, 4, 100, err, sizeof err), OD_OK);
    // Freed unfinished: no file.
    od_animation_writer_free(writer);
    EXPECT_FALSE(e2e::FileExists(out));
    ASSERT_EQ(od_animation_writer_new(OD_APNG, small.palette, 4, 2, 1, 1, &writer, err, sizeof err), OD_OK);
    EXPECT_EQ(od_animation_writer_append(writer, good, 4, 100, err, sizeof err), OD_OK);
    const std::string nowhere = dir.Path("no/folder/out.png");
    EXPECT_EQ(od_animation_writer_finish(writer, nowhere.c_str(), &where, err, sizeof err), OD_ERROR_FILE);
    EXPECT_EQ(where.errno_value, ENOENT);
    EXPECT_EQ(od_animation_writer_append(writer, good, 4, 100, err, sizeof err), OD_ERROR_FILE);
    od_animation_writer_free(writer);

    const char* none[] = {nullptr};
    EXPECT_EQ(od_convert_animation(0, small.palette, nullptr, 1, out.c_str(), nullptr, nullptr, err, sizeof err),
              OD_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(od_convert_animation(0, small.palette, none, 0, out.c_str(), nullptr, nullptr, err, sizeof err),
              OD_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(od_convert_animation(0, small.palette, none, 1, out.c_str(), nullptr, nullptr, err, sizeof err),
              OD_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(od_convert_animation(99, small.palette, none, 1, out.c_str(), nullptr, nullptr, err, sizeof err),
              OD_ERROR_UNKNOWN_STRATEGY);
    od_options coarse = OD_OPTIONS_INIT;
    coarse.pixel_size = 2;
    EXPECT_EQ(od_convert_animation(0, small.palette, none, 1, out.c_str(), &coarse, nullptr, err, sizeof err),
              OD_ERROR_BAD_PIXEL_SIZE);
    const char* inputs[] = {missing.c_str()};
    EXPECT_EQ(od_convert_animation(0, small.palette, inputs, 1, out.c_str(), nullptr, &where, err, sizeof err),
              OD_ERROR_FILE);
    EXPECT_EQ(where.path, missing.c_str());
    EXPECT_FALSE(e2e::FileExists(out));
}

}  // namespace
