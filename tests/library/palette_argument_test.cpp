// od_palette_from_argument: -p's argument read as the programs read it,
// held to the palette a program writes for the same argument.
#include "ordered_dither.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

std::vector<uint32_t> Colours(const od_palette* palette) {
    std::vector<uint32_t> colours;
    for (size_t i = 0; i < od_palette_size(palette); ++i) colours.push_back(od_palette_colour(palette, i));
    return colours;
}

TEST(PaletteArgument, ReadAsTheProgramsReadIt) {
    e2e::TempDir tmp;
    const std::string in = tmp.Path("in.png");
    e2e::WriteTrueColourPng(in, 8, 4, [](int x, int y) { return uint32_t(x * 30) << 16 | uint32_t(y * 60); });
    const std::vector<uint32_t> three = {0x102030, 0xFFFFFF, 0x000000};
    const std::string program = e2e::BuiltPrograms().at(0);
    const std::vector<std::string> arguments = {
        e2e::ColourList(three),
        "102030,#ffffff",
        e2e::WritePaletteFile(tmp.Path("p.gpl"), three, e2e::PaletteFormat::kGimp),
        e2e::WritePaletteFile(tmp.Path("p.hex"), three, e2e::PaletteFormat::kHex),
        e2e::WritePaletteFile(tmp.Path("p.png"), three, e2e::PaletteFormat::kImage),
        // A file whose name looks like a list is read as the file.
        e2e::WritePaletteFile(tmp.Path("#1,2.txt"), three, e2e::PaletteFormat::kPaintNet),
    };
    for (const std::string& argument : arguments) {
        const std::string out = tmp.Path("out.png");
        const auto run = e2e::RunWithPalette(program, argument, in, out);
        ASSERT_EQ(run.status, 0) << argument << ": " << run.err;
        od_palette* palette = nullptr;
        unsigned automatic = 99;
        char err[256];
        ASSERT_EQ(od_palette_from_argument(argument.c_str(), &automatic, &palette, nullptr, err, sizeof err), OD_OK)
            << argument << ": " << err;
        EXPECT_EQ(automatic, 0u);
        EXPECT_EQ(Colours(palette), e2e::ReadPng(out).palette) << argument;
        od_palette_free(palette);
    }
}

TEST(PaletteArgument, AutomaticAndBadArgumentsInTheProgramsWords) {
    e2e::TempDir tmp;
    const std::string in = tmp.Path("in.png"), missing = tmp.Path("none.gpl");
    e2e::WriteTrueColourPng(in, 2, 2, [](int, int) { return 0u; });
    const std::string program = e2e::BuiltPrograms().at(0);
    struct Case {
        std::string argument;
        int code;
        unsigned automatic;
    };
    const Case cases[] = {
        {"auto:16", OD_OK, 16},
        {"auto:2", OD_OK, 2},
        {"auto:1", OD_ERROR_BAD_PALETTE, 0},
        {"auto:x", OD_ERROR_BAD_PALETTE, 0},
        {"#000000,#00000", OD_ERROR_BAD_PALETTE, 0},
        {"#000000", OD_ERROR_BAD_PALETTE, 0},
        {"", OD_ERROR_BAD_PALETTE, 0},
        {missing, OD_ERROR_FILE, 0},
    };
    for (const Case& c : cases) {
        od_palette* palette = nullptr;
        unsigned automatic = 99;
        od_file_error where = OD_FILE_ERROR_INIT;
        char err[256];
        EXPECT_EQ(od_palette_from_argument(c.argument.c_str(), &automatic, &palette, &where, err, sizeof err), c.code)
            << c.argument;
        EXPECT_EQ(palette, nullptr) << c.argument;
        EXPECT_EQ(automatic, c.automatic) << c.argument;
        if (c.code == OD_ERROR_FILE) {
            EXPECT_EQ(where.errno_value, ENOENT);
            EXPECT_EQ(where.path, c.argument.c_str());
        }
        if (c.code != OD_OK) {
            // The program's own message, after its name.
            const auto run = e2e::RunWithPalette(program, c.argument, in, tmp.Path("out.png"));
            EXPECT_EQ(run.err, program + ": " + err + "\n") << c.argument;
        }
    }
    // Without room for an automatic palette, auto:N is refused.
    od_palette* palette = nullptr;
    char err[256];
    EXPECT_EQ(od_palette_from_argument("auto:16", nullptr, &palette, nullptr, err, sizeof err), OD_ERROR_BAD_PALETTE);
    EXPECT_STREQ(err, "auto:16: an automatic palette is chosen from a picture");
    EXPECT_EQ(od_palette_from_argument(nullptr, nullptr, &palette, nullptr, err, sizeof err), OD_ERROR_NULL_ARGUMENT);
}

}  // namespace
