// What every built converter does with bad input, unwritable output and the
// number of workers: one table, run against each program CMake built.
#include <cstdio>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <gd.h>

#include "colour_model.h"
#include "e2e_support.h"
#include "png_bytes.h"

namespace {

using e2e::FileExists;
using e2e::ReadFile;
using e2e::RunProgram;
using e2e::WriteFile;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// Pixels that vary everywhere without a pattern, so that neither the source
// nor the dithered image compresses much.
uint32_t Noise(int x, int y) {
    uint32_t v = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
    v ^= v >> 16;
    v *= 0x85EBCA6Bu;
    v ^= v >> 13;
    v *= 0xC2B2AE35u;
    v ^= v >> 16;
    return v & 0xFFFFFF;
}

std::string Encoded(gdImagePtr image, void* (*encode)(gdImagePtr, int*)) {
    int size = 0;
    void* data = encode(image, &size);
    std::string bytes(static_cast<char*>(data), size);
    gdFree(data);
    return bytes;
}

void* Jpeg(gdImagePtr image, int* size) { return gdImageJpegPtr(image, size, 90); }

// A small photo-like image as PNG, JPEG or GIF bytes.
std::string NoisyImage(void* (*encode)(gdImagePtr, int*)) {
    gdImagePtr image = gdImageCreateTrueColor(24, 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) gdImageSetPixel(image, x, y, static_cast<int>(Noise(x, y)));
    std::string bytes = Encoded(image, encode);
    gdImageDestroy(image);
    return bytes;
}

// A PNG whose header promises width x height RGB pixels and whose data holds
// one row of zeros at most.
std::string Promise(uint32_t width, uint32_t height) {
    return png_bytes::Png(width, height, 8, 2, std::string(width < 4096 ? 3 * width + 1 : 4096, '\0'));
}

class EveryProgram : public testing::TestWithParam<std::string> {
protected:
    const std::string& Name() const { return GetParam(); }
    std::string Path() const { return e2e::ProgramPath(GetParam()); }

    e2e::RunResult Dither(const std::string& in, const std::string& out,
                          const std::vector<std::string>& env = {}) const {
        return RunProgram(Path(), {Name(), in, out}, env);
    }
    // Under a shell limit ("ulimit -v ..."), applied to the program alone.
    e2e::RunResult DitherLimited(const std::string& limit, const std::string& in,
                                 const std::string& out) const {
        const std::string script = limit + "; exec \"$0\" \"$1\" \"$2\"";
        return RunProgram("/bin/sh", {"sh", "-c", script, Path(), in, out});
    }
    // Under a file-size limit of so many 512-byte blocks, SIGXFSZ ignored so
    // that the write fails with EFBIG. The limit would stop the message
    // reaching a capture file, so it travels through a pipe, followed by the
    // exit status.
    e2e::RunResult DitherWithRoomFor(int blocks, const std::string& in, const std::string& out) const {
        const std::string script = "{ (trap '' XFSZ; ulimit -f " + std::to_string(blocks) +
                                   "; exec \"$0\" \"$1\" \"$2\") 2>&1; echo \"exit $?\"; } | cat >&2";
        auto run = RunProgram("/bin/sh", {"sh", "-c", script, Path(), in, out});
        const size_t last = run.err.rfind("exit ");
        if (last == std::string::npos) return run;
        run.status = std::stoi(run.err.substr(last + 5));
        run.err.erase(last);
        return run;
    }
    std::string Error(const std::string& path, const std::string& reason) const {
        return Name() + ": " + path + ": " + reason + "\n";
    }
};

TEST_P(EveryProgram, WrongArgumentCountPrintsUsageAndFails) {
    e2e::TempDir tmp;
    const std::vector<std::vector<std::string>> argvs = {
        {"my-name"},
        {"my-name", tmp.Path("in.png")},
        {"my-name", tmp.Path("in.png"), tmp.Path("out.png"), tmp.Path("extra.png")},
    };
    for (const auto& argv : argvs) {
        auto run = RunProgram(Path(), argv);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("Usage: my-name [-t] [-F] [-p PALETTE] [-s SIZE] INPUT OUTPUT.png\nTry '", 0), 0u) << run.err;
    }
    EXPECT_FALSE(FileExists(tmp.Path("out.png")));

    // No argument vector at all: the program's own name stands in.
    auto run = RunProgram(Path(), {});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("Usage: " + Name() + " [", 0), 0u) << run.err;
}

struct BadInput {
    const char* name;
    std::string bytes;
    std::string reason;
};

// Each bad input gets one line and status 1, and the output path is left
// alone: not created, or byte for byte as it was. Memory stays small: under
// a 4 GiB address-space limit (which AddressSanitizer's shadow memory cannot
// live under) an image allocated from its header alone would fail with
// another message, and what is touched stays under 200 MB.
TEST_P(EveryProgram, BadInputIsRefusedInOneLineAndTouchesNoOutput) {
    const std::string png = NoisyImage(gdImagePngPtr);
    std::string bad_crc = png;
    bad_crc[png_bytes::FindChunk(png, "IEND") - 1] ^= 1;  // last byte of the IDAT CRC
    const std::string garbage_idat = png_bytes::kSignature + png_bytes::Header(4, 4, 8, 2) +
                                     png_bytes::Chunk("IDAT", "this is not deflated data") +
                                     png_bytes::Chunk("IEND", "");
    const std::string too_large = " pixels; at most 268435456 pixels and 1000000 a side)";
    // A text chunk whose length field declares 2 GB, in a file of 40 bytes.
    const std::string tall_tale = png_bytes::kSignature + png_bytes::Header(4, 4, 8, 2) +
                                  std::string("\x7f\xff\xff\x00iTXt", 8);
    const std::string jpeg = NoisyImage(Jpeg), gif = NoisyImage(gdImageGifPtr);
    const BadInput inputs[] = {
        {"missing.png", "", "No such file or directory"},
        {"directory.png", "", "Is a directory"},
        {"empty.png", "", "not a PNG, JPEG, WebP, GIF, TIFF or BMP file"},
        {"text.png", "this is not an image\n", "not a PNG, JPEG, WebP, GIF, TIFF or BMP file"},
        {"half.jpg", jpeg.substr(0, jpeg.size() / 2),
         "damaged or truncated JPEG file (Premature end of JPEG file)"},
        {"huge.gif", gif.substr(0, 6) + "\xFF\xFF\xFF\xFF" + gif.substr(10),
         "image too large (65535 x 65535" + too_large},
        {"half.png", png.substr(0, png.size() / 2), "truncated PNG file"},
        {"bad-crc.png", bad_crc, "damaged PNG file (IDAT: CRC error)"},
        {"garbage.png", garbage_idat, "damaged PNG file (IDAT: incorrect header check)"},
        {"short-data.png", Promise(64, 64), "damaged PNG file (Not enough image data)"},
        {"tall-tale.png", tall_tale, "truncated PNG file"},
        {"huge.png", Promise(1000000, 1000000), "image too large (1000000 x 1000000" + too_large},
        {"60000.png", Promise(60000, 60000), "image too large (60000 x 60000" + too_large},
        {"40000.png", Promise(40000, 40000), "image too large (40000 x 40000" + too_large},
        {"over.png", Promise(16384, 16385), "image too large (16384 x 16385" + too_large},
        {"wide.png", Promise(1000001, 1), "image too large (1000001 x 1" + too_large},
    };
    const std::string limit = kAddressSanitizer ? "true" : "ulimit -v 4194304";
    for (const BadInput& input : inputs) {
        for (bool existing_output : {false, true}) {
            e2e::TempDir tmp;
            const std::string in = tmp.Path(input.name), out = tmp.Path("out.png");
            const std::string name = input.name;
            if (name == "directory.png")
                mkdir(in.c_str(), 0755);
            else if (name != "missing.png")
                WriteFile(in, input.bytes);
            const std::string previous = "an earlier output\n";
            if (existing_output) WriteFile(out, previous);

            auto run = DitherLimited(limit, in, out);
            EXPECT_EQ(run.status, 1) << name;
            EXPECT_EQ(run.out, "") << name;
            EXPECT_EQ(run.err, Error(in, input.reason)) << name;
            EXPECT_LT(run.max_rss_kb, 200 * 1024) << name;
            if (existing_output)
                EXPECT_EQ(ReadFile(out), previous) << name;
            else
                EXPECT_FALSE(FileExists(out)) << name;
        }
    }
}

TEST_P(EveryProgram, UnwritableOutputIsReportedAndLeavesNoFile) {
    e2e::TempDir tmp;
    e2e::WriteTrueColourPng(tmp.Path("in.png"), 4, 4, Noise);
    mkdir(tmp.Path("a-directory").c_str(), 0755);
    struct {
        std::string path, reason;
    } faults[] = {
        {tmp.Path("no-such-dir/out.png"), "No such file or directory"},
        {tmp.Path("a-directory"), "Is a directory"},
        {tmp.Path("in.png/out.png"), "Not a directory"},
        {"/dev/full", "No space left on device"},
    };
    for (const auto& fault : faults) {
        auto run = Dither(tmp.Path("in.png"), fault.path);
        EXPECT_EQ(run.status, 1) << fault.path;
        EXPECT_EQ(run.err, Error(fault.path, fault.reason));
    }
    EXPECT_FALSE(FileExists(tmp.Path("no-such-dir")));
    EXPECT_EQ(ReadFile(tmp.Path("a-directory")), "");
    struct stat st;
    EXPECT_TRUE(stat(tmp.Path("a-directory").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    EXPECT_TRUE(stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode));
}

// Writes cut short by a file-size limit. No new file is left behind, and an
// existing one, shorter or longer than the image or the input itself, keeps
// every byte: the image goes to a temporary file that replaces it only when
// whole.
TEST_P(EveryProgram, FailedWriteLeavesNoTruncatedFileAndKeepsAnExistingOne) {
    e2e::TempDir tmp;
    e2e::WriteTrueColourPng(tmp.Path("small.png"), 6, 5, Noise);
    // Palette colours at random: every program reproduces a palette colour
    // as itself, so the output is four bits of noise a pixel, over 512 bytes.
    e2e::WriteTrueColourPng(tmp.Path("large.png"), 32, 32, [](int x, int y) { return pal[Noise(x, y) & 15]; });
    ASSERT_EQ(Dither(tmp.Path("large.png"), tmp.Path("out.png")).status, 0);
    ASSERT_GT(ReadFile(tmp.Path("out.png")).size(), 512u);  // more than the one block

    struct Case {
        int blocks;
        const char* input;
        std::string previous;  // empty: no file before
    };
    const Case cases[] = {
        {0, "small.png", ""},
        {0, "small.png", "short"},
        {0, "small.png", std::string(100000, 'x')},
        {1, "large.png", ""},
        {1, "large.png", "short"},
    };
    for (const Case& c : cases) {
        const std::string out = tmp.Path("written.png");
        if (!c.previous.empty()) WriteFile(out, c.previous);
        auto run = DitherWithRoomFor(c.blocks, tmp.Path(c.input), out);
        const std::string label = std::to_string(c.blocks) + " blocks, " + c.input + ", " +
                                  std::to_string(c.previous.size()) + " bytes before";
        EXPECT_EQ(run.status, 1) << label;
        EXPECT_EQ(run.err, Error(out, "File too large")) << label;
        if (c.previous.empty())
            EXPECT_FALSE(FileExists(out)) << label;
        else
            EXPECT_EQ(ReadFile(out), c.previous) << label;
        std::remove(out.c_str());
    }

    const std::string input = ReadFile(tmp.Path("small.png"));
    auto run = DitherWithRoomFor(0, tmp.Path("small.png"), tmp.Path("small.png"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, Error(tmp.Path("small.png"), "File too large"));
    EXPECT_EQ(ReadFile(tmp.Path("small.png")), input);
}

// Standard output, as a file or as a pipe, and the input's own path all get
// the bytes a plain output file gets; a longer old file is cut to them.
TEST_P(EveryProgram, EveryWayOfWritingGivesTheSameBytes) {
    e2e::TempDir tmp;
    e2e::WriteTrueColourPng(tmp.Path("in.png"), 9, 7, Noise);
    ASSERT_EQ(Dither(tmp.Path("in.png"), tmp.Path("out.png")).status, 0);
    const std::string expected = ReadFile(tmp.Path("out.png"));
    ASSERT_FALSE(expected.empty());

    auto run = Dither(tmp.Path("in.png"), "/dev/stdout");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);

    run = RunProgram("/bin/sh", {"sh", "-c", "\"$0\" \"$1\" /dev/stdout | cat", Path(), tmp.Path("in.png")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);

    WriteFile(tmp.Path("old.png"), std::string(100000, 'x'));
    run = Dither(tmp.Path("in.png"), tmp.Path("old.png"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(tmp.Path("old.png")), expected);

    run = Dither(tmp.Path("in.png"), tmp.Path("in.png"));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(tmp.Path("in.png")), expected);
}

// Fewer rows than most worker counts, and rows of uneven cost (a flat half
// and a noisy half): every split gives the same bytes.
TEST_P(EveryProgram, OutputDoesNotDependOnTheNumberOfWorkers) {
    e2e::TempDir tmp;
    e2e::WriteTrueColourPng(tmp.Path("few-rows.png"), 29, 3, [](int x, int y) {
        return static_cast<uint32_t>((x * 9) << 16 | (y * 100) << 8 | ((x * y * 13) & 0xFF));
    });
    e2e::WriteTrueColourPng(tmp.Path("uneven.png"), 12, 34, [](int x, int y) {
        return y < 17 ? 0x808080u : Noise(x, y);
    });
    for (const char* image : {"few-rows.png", "uneven.png"}) {
        std::string reference;
        for (const char* threads : {"1", "2", "3", "8", "16"}) {
            const std::string out = tmp.Path(std::string(threads) + image);
            auto run = Dither(tmp.Path(image), out, {std::string("OMP_NUM_THREADS=") + threads});
            ASSERT_EQ(run.status, 0) << run.err;
            const std::string bytes = ReadFile(out);
            if (reference.empty()) reference = bytes;
            EXPECT_EQ(bytes, reference) << image << " on " << threads << " threads";
        }
        EXPECT_FALSE(reference.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Built, EveryProgram, testing::ValuesIn(e2e::BuiltPrograms()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
