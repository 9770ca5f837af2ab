// The shared driver, exercised through kestrel_ordered_dither_1a.
#include <gtest/gtest.h>

#include "colour_model.h"
#include "e2e_support.h"

namespace {

using e2e::FileExists;
using e2e::ReadPng;
using e2e::RunProgram;

const std::string kProgram = "kestrel_ordered_dither_1a";

// Mid grey's plan is {6, 12} at 42/64: entry 12 where the threshold is below 42.
int GreyIndex(int x, int y) { return ThresholdInteger(x, y) < 42 ? 12 : 6; }

e2e::RunResult Dither(const std::string& in, const std::string& out,
                      const std::vector<std::string>& env = {}) {
    return RunProgram(e2e::ProgramPath(kProgram), {kProgram, in, out}, env);
}

TEST(Driver, FlatGreyGivesThePlanPatternAndTheFullPalette) {
    e2e::TempDir tmp;
    // 19 x 13: the last partial tiles use the first columns and rows of the matrix.
    e2e::WriteTrueColourPng(tmp.Path("in.png"), 19, 13, [](int, int) { return 0x808080u; });
    auto run = Dither(tmp.Path("in.png"), tmp.Path("out.png"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");

    auto image = ReadPng(tmp.Path("out.png"));
    ASSERT_TRUE(image.ok);
    ASSERT_TRUE(image.is_palette);
    EXPECT_EQ(image.width, 19);
    EXPECT_EQ(image.height, 13);
    EXPECT_EQ(image.palette, std::vector<uint32_t>(std::begin(pal), std::end(pal)));
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 19; ++x) EXPECT_EQ(image.At(x, y), GreyIndex(x, y)) << x << "," << y;
}

TEST(Driver, OnePixelTakesTheFirstThreshold) {
    e2e::TempDir tmp;
    e2e::WriteTrueColourPng(tmp.Path("in.png"), 1, 1, [](int, int) { return 0x808080u; });
    ASSERT_EQ(Dither(tmp.Path("in.png"), tmp.Path("out.png")).status, 0);
    auto image = ReadPng(tmp.Path("out.png"));
    ASSERT_EQ(image.indices.size(), 1u);
    EXPECT_EQ(image.indices[0], 12);  // threshold 0 < 42
}

// A gradient with fewer rows than most worker counts: any split gives the
// same bytes.
TEST(Driver, OutputDoesNotDependOnTheNumberOfWorkers) {
    e2e::TempDir tmp;
    e2e::WriteTrueColourPng(tmp.Path("in.png"), 37, 5, [](int x, int y) {
        return static_cast<uint32_t>((x * 7) << 16 | (y * 50) << 8 | ((x * y) & 0xFF));
    });
    std::string reference;
    for (const char* threads : {"1", "2", "3", "8", "16"}) {
        std::string out = tmp.Path(std::string("out") + threads + ".png");
        auto run = Dither(tmp.Path("in.png"), out, {std::string("OMP_NUM_THREADS=") + threads});
        ASSERT_EQ(run.status, 0) << run.err;
        std::string bytes = e2e::ReadFile(out);
        if (reference.empty()) reference = bytes;
        EXPECT_EQ(bytes, reference) << threads << " threads";
    }
}

TEST(Driver, AlphaPlaysNoPart) {
    e2e::TempDir tmp;
    // Left tile opaque, right tile fully transparent, same colour channels.
    e2e::WriteTrueColourPng(tmp.Path("in.png"), 16, 8, [](int x, int) {
        return (x < 8 ? 0u : 127u << 24) | 0x808080u;
    });
    ASSERT_EQ(Dither(tmp.Path("in.png"), tmp.Path("out.png")).status, 0);
    auto image = ReadPng(tmp.Path("out.png"));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(image.At(x, y), GreyIndex(x, y)) << x << "," << y;
}

TEST(Driver, PaletteSourceIsReadThroughItsColours) {
    e2e::TempDir tmp;
    // Entry 0 of the source is mid grey, entry 1 is palette entry 5.
    e2e::WritePalettePng(tmp.Path("in.png"), 16, 8, {0x808080, pal[5]},
                         [](int x, int) { return x < 8 ? 0 : 1; });
    ASSERT_EQ(Dither(tmp.Path("in.png"), tmp.Path("out.png")).status, 0);
    auto image = ReadPng(tmp.Path("out.png"));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(image.At(x, y), x < 8 ? GreyIndex(x, y) : 5);
}

TEST(Driver, WritingToStandardOutputGivesTheSameBytes) {
    e2e::TempDir tmp;
    e2e::WriteTrueColourPng(tmp.Path("in.png"), 9, 9, [](int x, int y) {
        return static_cast<uint32_t>(x * 25 << 16 | y * 25);
    });
    ASSERT_EQ(Dither(tmp.Path("in.png"), tmp.Path("out.png")).status, 0);
    auto run = Dither(tmp.Path("in.png"), "/dev/stdout");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, e2e::ReadFile(tmp.Path("out.png")));
}

TEST(Driver, InputAndOutputMayBeTheSamePath) {
    e2e::TempDir tmp;
    e2e::WriteTrueColourPng(tmp.Path("img.png"), 8, 8, [](int, int) { return 0x808080u; });
    ASSERT_EQ(Dither(tmp.Path("img.png"), tmp.Path("img.png")).status, 0);
    auto image = ReadPng(tmp.Path("img.png"));
    ASSERT_TRUE(image.is_palette);
    EXPECT_EQ(image.At(0, 0), 12);
}

TEST(Driver, WrongArgumentCountPrintsUsageAndFails) {
    e2e::TempDir tmp;
    const std::string path = e2e::ProgramPath(kProgram);
    const std::vector<std::vector<std::string>> argvs = {
        {"my-name"},
        {"my-name", tmp.Path("in.png")},
        {"my-name", tmp.Path("in.png"), tmp.Path("out.png"), tmp.Path("extra.png")},
    };
    for (const auto& argv : argvs) {
        auto run = RunProgram(path, argv);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "Usage: my-name INPUT.png OUTPUT.png\n");
        EXPECT_EQ(run.err, "");
    }
    EXPECT_FALSE(FileExists(tmp.Path("out.png")));

    // No argument vector at all: the program's own name stands in.
    auto run = RunProgram(path, {});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Usage: " + kProgram + " INPUT.png OUTPUT.png\n");
}

struct InputFault {
    const char* name;
    const char* content;  // null: do not create the input
    const char* reason;
};

TEST(Driver, UnreadableInputIsReportedAndNoOutputIsMade) {
    const InputFault faults[] = {
        {"missing.png", nullptr, "No such file or directory"},
        {"text.png", "this is not an image\n", "not a PNG image libgd can decode"},
        {"empty.png", "", "not a PNG image libgd can decode"},
        {"dir.png", nullptr, "Is a directory"},
    };
    for (const auto& fault : faults) {
        e2e::TempDir tmp;
        const std::string in = tmp.Path(fault.name);
        if (fault.content) {
            FILE* f = std::fopen(in.c_str(), "w");
            std::fputs(fault.content, f);
            std::fclose(f);
        } else if (std::string(fault.name) == "dir.png") {
            mkdir(in.c_str(), 0755);
        }
        auto run = Dither(in, tmp.Path("out.png"));
        EXPECT_EQ(run.status, 1) << fault.name;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, kProgram + ": " + in + ": " + fault.reason + "\n");
        EXPECT_FALSE(FileExists(tmp.Path("out.png"))) << fault.name;
    }
}

TEST(Driver, UnwritableOutputIsReported) {
    e2e::TempDir tmp;
    e2e::WriteTrueColourPng(tmp.Path("in.png"), 4, 4, [](int, int) { return 0x808080u; });
    mkdir(tmp.Path("a-directory").c_str(), 0755);
    struct { std::string path, reason; } faults[] = {
        {tmp.Path("no-such-dir/out.png"), "No such file or directory"},
        {tmp.Path("a-directory"), "Is a directory"},
        {tmp.Path("in.png/out.png"), "Not a directory"},
        {"/dev/full", "No space left on device"},
    };
    for (const auto& fault : faults) {
        auto run = Dither(tmp.Path("in.png"), fault.path);
        EXPECT_EQ(run.status, 1) << fault.path;
        EXPECT_EQ(run.err, kProgram + ": " + fault.path + ": " + fault.reason + "\n");
    }
}

// A write cut short (here by a file-size limit) leaves no truncated PNG.
TEST(Driver, ShortWriteRemovesTheIncompleteFile) {
    e2e::TempDir tmp;
    e2e::WriteTrueColourPng(tmp.Path("in.png"), 96, 96, [](int x, int y) {
        return static_cast<uint32_t>(((x * 131 + y * 71) & 0xFF) << 16 | ((x * y) & 0xFF) << 8 |
                                     ((x ^ y) * 3 & 0xFF));
    });
    const std::string script = "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$1\" \"$2\"";
    auto run = RunProgram("/bin/sh", {"sh", "-c", script, e2e::ProgramPath(kProgram), tmp.Path("in.png"),
                               tmp.Path("out.png")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, kProgram + ": " + tmp.Path("out.png") + ": File too large\n");
    EXPECT_FALSE(FileExists(tmp.Path("out.png")));
}

}  // namespace
