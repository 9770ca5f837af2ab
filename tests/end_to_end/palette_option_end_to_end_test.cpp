// The command line of every built converter beyond its two file arguments:
// -p PALETTE, -h/--help and --version, run against each program CMake built.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "colour_model.h"
#include "e2e_support.h"

namespace {

using e2e::FileExists;
using e2e::PaletteFormat;
using e2e::ReadFile;
using e2e::RunProgram;
using e2e::WriteFile;

const std::vector<uint32_t> kFixed(std::begin(pal), std::end(pal));

// PICO-8's 16 colours, as docs/palettes/pico-8.gpl holds them.
const std::vector<uint32_t> kPico8 = {
    0x000000, 0x1D2B53, 0x7E2553, 0x008751, 0xAB5236, 0x5F574F, 0xC2C3C7, 0xFFF1E8,
    0xFF004D, 0xFFA300, 0xFFEC27, 0x00E436, 0x29ADFF, 0x83769C, 0xFF77A8, 0xFFCCAA,
};

// Smooth ramps and a patch of every palette colour: a little of everything a
// strategy meets in a photo.
uint32_t Scene(int x, int y) {
    if (y >= 20) return pal[(x / 2) % 16];
    return static_cast<uint32_t>((x * 255 / 31) << 16 | (y * 12) << 8 | ((x * y * 7) & 0xFF));
}

class PaletteOption : public testing::TestWithParam<std::string> {
protected:
    const std::string& Name() const { return GetParam(); }
    e2e::RunResult Run(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {Name()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(e2e::ProgramPath(Name()), argv);
    }
};

TEST_P(PaletteOption, HelpAndVersionGoToStandardOutput) {
    for (const char* option : {"-h", "--help"}) {
        auto run = Run({option});
        EXPECT_EQ(run.status, 0) << option;
        EXPECT_EQ(run.err, "") << option;
        EXPECT_EQ(run.out.rfind("Usage: " + Name() + " [-t] [-F] [-p PALETTE] [-s SIZE] INPUT OUTPUT.png\n", 0), 0u) << run.out;
        EXPECT_NE(run.out.find("\nMixing plan: "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("  -p, --palette=PALETTE "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("  -t, --transparency "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("--version"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("man " + Name() + "\n"), std::string::npos) << run.out;
    }
    // Help wins over whatever else is on the line, and writes no file.
    e2e::TempDir tmp;
    auto run = Run({"-p", "no-such-palette", tmp.Path("in.png"), tmp.Path("out.png"), "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, Run({"--help"}).out);
    EXPECT_FALSE(FileExists(tmp.Path("out.png")));

    run = Run({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, Name() + " " + DITHER_VERSION + "\n");
    EXPECT_EQ(run.err, "");

    // Output that cannot be written is a failure.
    for (const char* option : {"--help", "--version"}) {
        run = RunProgram("/bin/sh", {"sh", "-c", "exec \"$0\" \"$1\" >/dev/full", e2e::ProgramPath(Name()), option});
        EXPECT_EQ(run.status, 1) << option;
        EXPECT_EQ(run.err, Name() + ": standard output: No space left on device\n") << option;
    }
}

// The fixed palette given in any form, and in any place on the command
// line, gives the very bytes the program writes without -p.
TEST_P(PaletteOption, FixedPaletteGivenAnyWayGivesTheSameBytes) {
    e2e::TempDir tmp;
    const std::string in = tmp.Path("in.png");
    e2e::WriteTrueColourPng(in, 32, 24, Scene);
    ASSERT_EQ(Run({in, tmp.Path("plain.png")}).status, 0);
    const std::string expected = ReadFile(tmp.Path("plain.png"));
    ASSERT_FALSE(expected.empty());

    const std::string gpl = e2e::WritePaletteFile(tmp.Path("fixed.gpl"), kFixed, PaletteFormat::kGimp);
    const std::string txt = e2e::WritePaletteFile(tmp.Path("fixed.txt"), kFixed, PaletteFormat::kPaintNet);
    const std::string hex = e2e::WritePaletteFile(tmp.Path("fixed.hex"), kFixed, PaletteFormat::kHex);
    const std::string png = e2e::WritePaletteFile(tmp.Path("fixed.png"), kFixed, PaletteFormat::kImage);
    const std::string out = tmp.Path("out.png");
    const std::vector<std::vector<std::string>> command_lines = {
        {"-p", gpl, in, out},
        {"-p", txt, in, out},
        {"-p", hex, in, out},
        {"-p", png, in, out},
        {"-p", e2e::ColourList(kFixed), in, out},
        {"-p" + hex, in, out},
        {"--palette=" + gpl, in, out},
        {"--palette", txt, in, out},
        {in, out, "-p", png},
        {in, "-p", hex, out},
        {"-p", hex, "--", in, out},
    };
    for (const auto& args : command_lines) {
        std::remove(out.c_str());
        auto run = Run(args);
        const std::string label = args[0] + " " + args[1];
        ASSERT_EQ(run.status, 0) << label << ": " << run.err;
        EXPECT_EQ(run.out, "") << label;
        EXPECT_EQ(run.err, "") << label;
        EXPECT_EQ(ReadFile(out), expected) << label;
    }
}

// What holds for any palette whatever the strategy: the output's palette is
// the given colours in their order, and every pixel indexes one of them.
TEST_P(PaletteOption, OutputPaletteIsTheGivenColoursInOrder) {
    e2e::TempDir tmp;
    const std::string in = tmp.Path("in.png");
    e2e::WriteTrueColourPng(in, 32, 24, Scene);
    std::vector<uint32_t> thirty_two = kPico8;
    for (uint32_t c : kFixed) thirty_two.push_back(c);
    const struct {
        std::string palette;
        std::vector<uint32_t> colours;
    } cases[] = {
        {std::string(SOURCE_DIR) + "/docs/palettes/pico-8.gpl", kPico8},
        {e2e::WritePaletteFile(tmp.Path("32.hex"), thirty_two, PaletteFormat::kHex), thirty_two},
    };
    for (const auto& c : cases) {
        const std::string out = tmp.Path("out.png");
        auto run = e2e::RunWithPalette(Name(), c.palette, in, out);
        ASSERT_EQ(run.status, 0) << c.palette << ": " << run.err;
        auto image = e2e::ReadPng(out);
        ASSERT_TRUE(image.ok && image.is_palette) << c.palette;
        EXPECT_EQ(image.width, 32);
        EXPECT_EQ(image.height, 24);
        EXPECT_EQ(image.palette, c.colours) << c.palette;
        for (int index : image.indices) ASSERT_LT(index, static_cast<int>(c.colours.size())) << c.palette;
    }
}

// -p auto:N with a picture of N colours or fewer: exactly its colours, in
// ascending luma, however close together they lie.
TEST_P(PaletteOption, AutoPaletteOfFewColoursIsThePicturesOwn) {
    e2e::TempDir tmp;
    const std::string in = tmp.Path("in.png");
    const std::vector<uint32_t> close = {0x808080, 0x808081, 0x818080, 0x808180, 0x838180,
                                         0x828282, 0x868180, 0x808487, 0x848586, 0x878787};
    e2e::WriteTrueColourPng(in, 10, 3, [&](int x, int y) { return close[(x + 3 * y) % close.size()]; });
    for (const char* option : {"auto:10", "auto:16", "auto:256"}) {
        const std::string out = tmp.Path("out.png");
        auto run = e2e::RunWithPalette(Name(), option, in, out);
        ASSERT_EQ(run.status, 0) << option << ": " << run.err;
        auto image = e2e::ReadPng(out);
        ASSERT_TRUE(image.ok && image.is_palette) << option;
        EXPECT_EQ(image.palette, close) << option;
    }
}

// A bad palette is one line on standard error and status 1, before the
// input is read: no output is created and an existing one keeps its bytes.
TEST_P(PaletteOption, BadPaletteIsRefusedInOneLineAndTouchesNoOutput) {
    e2e::TempDir tmp;
    const std::string in = tmp.Path("in.png");
    e2e::WriteTrueColourPng(in, 8, 8, Scene);
    WriteFile(tmp.Path("bad.gpl"), "GIMP Palette\n0 0 0\n300 0 0\n");
    WriteFile(tmp.Path("one.hex"), "#123456\n");
    e2e::WriteTrueColourPng(tmp.Path("flat.png"), 6, 2, [](int, int) { return 0x808080u; });
    const struct {
        std::string palette, reason;
    } cases[] = {
        {tmp.Path("missing.gpl"), tmp.Path("missing.gpl") + ": No such file or directory"},
        {tmp.Path("bad.gpl"), tmp.Path("bad.gpl") + ": line 3: channel \"300\" is outside 0-255"},
        {tmp.Path("one.hex"), tmp.Path("one.hex") + ": a palette needs 2 to 256 colours, not 1"},
        {tmp.Path("flat.png"), tmp.Path("flat.png") + ": a palette needs 2 to 256 colours, not 1"},
        {"#000000,#FFFFFF,#000000", "#000000,#FFFFFF,#000000: colours 0 and 2 are the same (#000000)"},
        {"#000000,#FFF", "#000000,#FFF: item 2 \"#FFF\" is not #RRGGBB"},
        {"", "an empty palette argument"},
        {"auto:1", "auto:1: an automatic palette has 2 to 256 colours, as auto:16"},
        {"auto:257", "auto:257: an automatic palette has 2 to 256 colours, as auto:16"},
        {"auto:", "auto:: an automatic palette has 2 to 256 colours, as auto:16"},
        {"auto:16x", "auto:16x: an automatic palette has 2 to 256 colours, as auto:16"},
        {"auto:00016", "auto:00016: an automatic palette has 2 to 256 colours, as auto:16"},
    };
    for (const auto& c : cases) {
        for (bool existing_output : {false, true}) {
            const std::string out = tmp.Path("out.png");
            std::remove(out.c_str());
            if (existing_output) WriteFile(out, "an earlier output\n");
            auto run = e2e::RunWithPalette(Name(), c.palette, in, out);
            EXPECT_EQ(run.status, 1) << c.palette;
            EXPECT_EQ(run.out, "") << c.palette;
            EXPECT_EQ(run.err, Name() + ": " + c.reason + "\n");
            if (existing_output)
                EXPECT_EQ(ReadFile(out), "an earlier output\n") << c.palette;
            else
                EXPECT_FALSE(FileExists(out)) << c.palette;
        }
    }
}

TEST_P(PaletteOption, BadCommandLinesKeepTheirMessages) {
    e2e::TempDir tmp;
    const std::string in = tmp.Path("in.png"), out = tmp.Path("out.png");
    e2e::WriteTrueColourPng(in, 4, 4, Scene);
    // A wrong count of files, with or without -p: the usage line as ever.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-p", "#000000,#FFFFFF"}, {"-p", "#000000,#FFFFFF", in}, {"-p", "#000000,#FFFFFF", in, out, out}}) {
        auto run = Run(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("Usage: " + Name() + " [-t] [-F] [-p PALETTE] [-s SIZE] INPUT OUTPUT.png\n", 0), 0u) << run.err;
    }
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-x", in, out}, "unknown option -x (see " + Name() + " --help)"},
        {{"--colours", in, out}, "unknown option --colours (see " + Name() + " --help)"},
        {{in, out, "-p"}, "option -p needs a palette"},
        {{in, out, "--palette"}, "option --palette needs a palette"},
    };
    for (const auto& c : cases) {
        auto run = Run(c.args);
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, Name() + ": " + c.message + "\n");
    }
    EXPECT_FALSE(FileExists(out));
}

INSTANTIATE_TEST_SUITE_P(Built, PaletteOption, testing::ValuesIn(e2e::BuiltPrograms()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
