// The progress callback of od_options: told on the caller's thread alone, in
// order, up to the whole; the result the same as without it; and a non-zero
// return stops the call with OD_ERROR_CANCELLED, after which the library
// works as before.
#include "ordered_dither.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "e2e_support.h"

namespace {

// Noise, so that the by-colour path meets colours once and twice.
std::vector<uint8_t> Noise(uint32_t width, uint32_t height, uint32_t colours) {
    std::vector<uint8_t> pixels(size_t{width} * height * 4);
    uint32_t v = 12345;
    for (size_t i = 0; i < size_t{width} * height; ++i) {
        v = v * 1103515245u + 12345u;
        const uint32_t c = (v >> 8) % colours * 0x010307u;
        pixels[4 * i] = c >> 16 & 0xFF;
        pixels[4 * i + 1] = c >> 8 & 0xFF;
        pixels[4 * i + 2] = c & 0xFF;
        pixels[4 * i + 3] = (v >> 4) & 0xFF;
    }
    return pixels;
}

struct Told {
    std::thread::id caller;
    int calls = 0;
    int stop_at = 0;  // the call that returns non-zero; 0 for none
    bool off_thread = false, backwards = false, past_total = false;
    uint64_t last_done = 0, last_total = 0;
};

int Tell(void* data, uint64_t done, uint64_t total) {
    Told& told = *static_cast<Told*>(data);
    ++told.calls;
    told.off_thread |= std::this_thread::get_id() != told.caller;
    told.backwards |= done < told.last_done;
    told.past_total |= done > total;
    told.last_done = done;
    told.last_total = total;
    return told.calls == told.stop_at;
}

struct Case {
    const char* what;
    uint32_t width, height, colours;
    int threads, transparency, strategy;
};

const Case kCases[] = {
    {"a small block, pixel by pixel", 40, 30, 1u << 24, 1, 0, 0},
    {"by colour, one thread", 400, 300, 5000, 1, 0, 5},
    {"by colour, four threads", 400, 300, 5000, 4, 0, 8},
    {"by colour, the shared default, with transparency", 400, 300, 5000, 0, 1, 2},
    {"no colour met twice", 300, 300, 1u << 24, 3, 0, 6},
};

TEST(LibraryProgress, ToldOnTheCallersThreadUpToTheWholeWithTheSameResult) {
    for (const Case& c : kCases) {
        const std::vector<uint8_t> pixels = Noise(c.width, c.height, c.colours);
        std::vector<uint8_t> plain(size_t{c.width} * c.height), told_indices(plain.size(), 0xEE);
        char err[256];
        od_options options = OD_OPTIONS_INIT;
        options.threads = c.threads;
        options.transparency = c.transparency;
        ASSERT_EQ(od_dither_ex(c.strategy, od_default_palette(), pixels.data(), OD_RGBA8, c.width * 4, c.width,
                               c.height, 0, 0, plain.data(), c.width, &options, err, sizeof err),
                  OD_OK)
            << c.what << ": " << err;
        Told told;
        told.caller = std::this_thread::get_id();
        options.progress = Tell;
        options.progress_data = &told;
        ASSERT_EQ(od_dither_ex(c.strategy, od_default_palette(), pixels.data(), OD_RGBA8, c.width * 4, c.width,
                               c.height, 0, 0, told_indices.data(), c.width, &options, err, sizeof err),
                  OD_OK)
            << c.what << ": " << err;
        EXPECT_EQ(told_indices, plain) << c.what;
        EXPECT_GE(told.calls, 2) << c.what;
        EXPECT_FALSE(told.off_thread) << c.what << ": told on a worker thread";
        EXPECT_FALSE(told.backwards) << c.what << ": done went back";
        EXPECT_FALSE(told.past_total) << c.what << ": done passed the total";
        EXPECT_EQ(told.last_done, told.last_total) << c.what << ": the last call is not the whole";
        EXPECT_GE(told.last_total, c.height) << c.what;
    }
}

TEST(LibraryProgress, ANonZeroReturnCancelsTheCall) {
    for (const Case& c : kCases) {
        const std::vector<uint8_t> pixels = Noise(c.width, c.height, c.colours);
        std::vector<uint8_t> indices(size_t{c.width} * c.height), again(indices.size()), plain(indices.size());
        for (int stop_at : {1, 2}) {
            Told told;
            told.caller = std::this_thread::get_id();
            told.stop_at = stop_at;
            od_options options = OD_OPTIONS_INIT;
            options.threads = c.threads;
            options.transparency = c.transparency;
            options.progress = Tell;
            options.progress_data = &told;
            char err[256];
            EXPECT_EQ(od_dither_ex(c.strategy, od_default_palette(), pixels.data(), OD_RGBA8, c.width * 4, c.width,
                                   c.height, 0, 0, indices.data(), c.width, &options, err, sizeof err),
                      OD_ERROR_CANCELLED)
                << c.what << ", stopped at call " << stop_at;
            EXPECT_STREQ(err, "cancelled by the progress callback") << c.what;
            // Told no more once it said stop.
            EXPECT_EQ(told.calls, stop_at) << c.what;
            EXPECT_STREQ(od_strerror(OD_ERROR_CANCELLED), "cancelled");
        }
        // Nothing of the cancelled calls lingers.
        od_options options = OD_OPTIONS_INIT;
        options.threads = c.threads;
        options.transparency = c.transparency;
        char err[256];
        ASSERT_EQ(od_dither_ex(c.strategy, od_default_palette(), pixels.data(), OD_RGBA8, c.width * 4, c.width,
                               c.height, 0, 0, again.data(), c.width, &options, err, sizeof err),
                  OD_OK)
            << err;
        ASSERT_EQ(od_dither_ex(c.strategy, od_default_palette(), pixels.data(), OD_RGBA8, c.width * 4, c.width,
                               c.height, 0, 0, plain.data(), c.width, &options, err, sizeof err),
                  OD_OK)
            << err;
        EXPECT_EQ(again, plain) << c.what;
    }
}

// The file job: told as the pixel call is, the program's bytes when let
// run; cancelled, no output file at all, and an existing one left whole.
TEST(LibraryProgress, ConvertFileCancelledWritesNothing) {
    const e2e::TempDir dir;
    const std::string input = SAMPLE_PHOTO, expected = dir.Path("program.png"), output = dir.Path("out.png");
    ASSERT_EQ(e2e::RunProgram(std::string(PROGRAM_DIR) + "/kestrel_ordered_dither_1d",
                              {"kestrel_ordered_dither_1d", input, expected})
                  .status,
              0);
    Told told;
    told.caller = std::this_thread::get_id();
    od_options options = OD_OPTIONS_INIT;
    options.threads = 3;
    options.progress = Tell;
    options.progress_data = &told;
    char err[256];
    ASSERT_EQ(od_convert_file_ex(4, od_default_palette(), input.c_str(), output.c_str(), &options, nullptr, err,
                                 sizeof err),
              OD_OK)
        << err;
    EXPECT_EQ(e2e::ReadFile(output), e2e::ReadFile(expected));
    EXPECT_GE(told.calls, 2);
    EXPECT_FALSE(told.off_thread || told.backwards || told.past_total);
    EXPECT_EQ(told.last_done, told.last_total);
    for (bool existing : {false, true}) {
        const std::string target = dir.Path(existing ? "kept.png" : "never.png");
        if (existing) e2e::WriteTrueColourPng(target, 3, 2, [](int x, int y) { return uint32_t(x * 40 + y); });
        const std::string before = existing ? e2e::ReadFile(target) : "";
        Told stopping;
        stopping.caller = std::this_thread::get_id();
        stopping.stop_at = 2;
        options.progress_data = &stopping;
        od_file_error where = OD_FILE_ERROR_INIT;
        EXPECT_EQ(od_convert_file_ex(4, od_default_palette(), input.c_str(), target.c_str(), &options, &where, err,
                                     sizeof err),
                  OD_ERROR_CANCELLED);
        EXPECT_STREQ(err, "cancelled by the progress callback");
        struct stat st;
        if (existing)
            EXPECT_EQ(e2e::ReadFile(target), before) << "the existing output was touched";
        else
            EXPECT_NE(stat(target.c_str(), &st), 0) << "a cancelled call left an output";
    }
    // Bytes in, bytes out: cancelled, nothing handed out.
    const std::string bytes = e2e::ReadFile(input);
    Told stopping;
    stopping.caller = std::this_thread::get_id();
    stopping.stop_at = 1;
    options.progress_data = &stopping;
    void* png = &stopping;
    size_t png_size = 1;
    EXPECT_EQ(od_convert_buffer(4, od_default_palette(), bytes.data(), bytes.size(), &options, &png, &png_size, err,
                                sizeof err),
              OD_ERROR_CANCELLED);
    EXPECT_EQ(png, nullptr);
    EXPECT_EQ(png_size, 0u);
    // Nothing else in the folder: no temporary left behind.
    EXPECT_EQ(e2e::RunProgram("/bin/ls", {"ls", dir.dir}).out, "kept.png\nout.png\nprogram.png\n");
}

// A record of the first version's size has no callback: never called.
TEST(LibraryProgress, AnOlderRecordHasNone) {
    const std::vector<uint8_t> pixels = Noise(64, 64, 100);
    std::vector<uint8_t> indices(64 * 64);
    Told told;
    told.caller = std::this_thread::get_id();
    told.stop_at = 1;
    od_options options = OD_OPTIONS_INIT;
    options.size = offsetof(od_options, auto_colours) + sizeof options.auto_colours;
    options.progress = Tell;
    options.progress_data = &told;
    char err[256];
    EXPECT_EQ(od_dither_ex(0, od_default_palette(), pixels.data(), OD_RGBA8, 64 * 4, 64, 64, 0, 0, indices.data(), 64,
                           &options, err, sizeof err),
              OD_OK)
        << err;
    EXPECT_EQ(told.calls, 0);
}

}  // namespace
