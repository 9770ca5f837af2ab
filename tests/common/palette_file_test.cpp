// Palette files of every format, and the -p argument, good and bad: the
// colours read, or the exact message.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <gd.h>

#include "colour_model.h"
#include "palette_file.h"
#include "png_bytes.h"

namespace {

struct TempDir {
    TempDir() {
        char pattern[] = "/tmp/palette-file-test-XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "";
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string dir;
};

// A PNG of width x height whose pixel (x, y) is colour(x, y): truecolour
// with alpha (libgd's 0..127 in the top byte), or with a palette of the
// distinct colours met.
std::string Png(int width, int height, const std::function<uint32_t(int, int)>& colour, bool truecolour = true) {
    gdImagePtr image = truecolour ? gdImageCreateTrueColor(width, height) : gdImageCreate(width, height);
    gdImageAlphaBlending(image, 0);
    gdImageSaveAlpha(image, 1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t c = colour(x, y);
            int ink = static_cast<int>(c);
            if (!truecolour) {
                ink = gdImageColorExact(image, Red(c & 0xFFFFFF), Green(c), Blue(c));
                if (ink < 0) ink = gdImageColorAllocate(image, Red(c & 0xFFFFFF), Green(c), Blue(c));
            }
            gdImageSetPixel(image, x, y, ink);
        }
    }
    int size = 0;
    void* data = gdImagePngPtr(image, &size);
    std::string bytes(static_cast<char*>(data), static_cast<size_t>(size));
    gdFree(data);
    gdImageDestroy(image);
    return bytes;
}

const std::vector<uint32_t> kFixed(std::begin(pal), std::end(pal));

std::string Lines(const std::vector<std::string>& lines, const char* end = "\n") {
    std::string text;
    for (const auto& line : lines) text += line + end;
    return text;
}

// n distinct colours.
std::vector<uint32_t> Ramp(int n) {
    std::vector<uint32_t> colours;
    for (int i = 0; i < n; ++i) colours.push_back(static_cast<uint32_t>((i * 0x010101) ^ ((i & 1) * 0x00FF00)));
    return colours;
}

// The colours as a .hex list, "#RRGGBB" or "RRGGBB" a line.
std::string HexList(const std::vector<uint32_t>& colours, const char* format = "%06X\n") {
    std::string text;
    for (uint32_t c : colours) {
        char line[16];
        std::snprintf(line, sizeof line, format, static_cast<unsigned>(c));
        text += line;
    }
    return text;
}

struct GoodFile {
    const char* name;
    std::string bytes;
    std::vector<uint32_t> colours;
};

TEST(PaletteFile, EveryFormatGivesItsColoursInOrder) {
    const std::string strip = Png(8, 2, [](int x, int) { return pal[(x / 2) * 5 % 16]; });  // 4 swatches
    const GoodFile files[] = {
        {"gimp.gpl",
         Lines({"GIMP Palette", "Name: Three inks", "Columns: 3", "#", "# a comment", "  0   0   0\tBlack",
                "", "255 255 255 White paper", "128\t64 32", "255 0 0 red, with spaces and # and ;"}),
         {0x000000, 0xFFFFFF, 0x804020, 0xFF0000}},
        {"crlf.gpl", Lines({"GIMP Palette", "Name: x", "1 2 3", "", "4 5 6 "}, "\r\n"), {0x010203, 0x040506}},
        {"bom.gpl", "\xEF\xBB\xBF" + Lines({"GIMP Palette", "1 2 3", "4 5 6"}), {0x010203, 0x040506}},
        {"no-final-newline.gpl", "GIMP Palette\n0 0 0\n0 0 1", {0x000000, 0x000001}},
        {"leading-zeros-and-plus.gpl", Lines({"GIMP Palette", "000 +0 0255", "0 0 0"}), {0x0000FF, 0x000000}},
        {"paint.txt",
         Lines({";paint.net Palette File", ";Colors: 3", "FF000000", "", "ff1d2b53", "007E2553", "  80ABCDEF  "}),
         {0x000000, 0x1D2B53, 0x7E2553, 0xABCDEF}},
        {"paint-crlf.txt", Lines({"; x", "FF010203", "FF040506"}, "\r\n"), {0x010203, 0x040506}},
        {"list.hex", Lines({"000000", "#FFFFFF", "", "  1d2B53 ", "#7e2553"}), {0x000000, 0xFFFFFF, 0x1D2B53, 0x7E2553}},
        {"list-crlf.hex", "000000\r\nffffff\r\n\r\n", {0x000000, 0xFFFFFF}},
        {"fixed.hex", HexList(kFixed, "#%06X\n"), kFixed},
        {"strip.png", strip, {pal[0], pal[5], pal[10], pal[15]}},
        // Row by row: the second row's new colour comes after the first row's.
        {"grid.png", Png(3, 2, [](int x, int y) { return y == 0 ? (x == 1 ? 0xFF0000u : 0x00FF00u) : 0x0000FFu; }),
         {0x00FF00, 0xFF0000, 0x0000FF}},
        {"palette-image.png", Png(4, 1, [](int x, int) { return pal[3 - x]; }, false), {pal[3], pal[2], pal[1], pal[0]}},
        // Alpha is dropped: a transparent pixel counts as its colour channels.
        {"alpha.png", Png(3, 1, [](int x, int) { return x == 1 ? 0x7F123456u : 0x00ABCDEFu - x; }),
         {0xABCDEF, 0x123456, 0xABCDED}},
        // The content decides; the extension only when the content cannot.
        {"gimp-named.txt", Lines({"GIMP Palette", "9 9 9", "8 8 8"}), {0x090909, 0x080808}},
        {"hex-named.txt", Lines({"090909", "080808"}), {0x090909, 0x080808}},
        {"paint-without-comments", Lines({"FF090909", "FF080808"}), {0x090909, 0x080808}},
        {"hex-without-extension", Lines({"#090909", "#080808"}), {0x090909, 0x080808}},
        {"image-named.gpl", strip, {pal[0], pal[5], pal[10], pal[15]}},
        {"256.hex", HexList(Ramp(256)), Ramp(256)},
        {"two.HEX", Lines({"000000", "000001"}), {0x000000, 0x000001}},
    };
    TempDir tmp;
    for (const GoodFile& file : files) {
        std::string reason;
        auto palette = LoadPaletteFile(tmp.Write(file.name, file.bytes).c_str(), &reason);
        ASSERT_TRUE(palette) << file.name << ": " << reason;
        EXPECT_EQ(palette->colours, file.colours) << file.name;
    }
}

struct BadFile {
    const char* name;
    std::string bytes;
    std::string reason;  // after "PATH: "
};

TEST(PaletteFile, BadFilesGetOneLineNamingFileLineAndReason) {
    std::string over_limit(kMaxPaletteTextBytes + 1, '\n');
    over_limit.replace(0, 14, "000000\nffffff\n");
    const std::string too_many_pixels = png_bytes::Png(2048, 1024, 8, 2, std::string(3 * 2048 + 1, '\0'));
    std::string huge_image = png_bytes::kSignature;
    huge_image.resize(kMaxPaletteImageBytes + 1, 'x');
    const std::string png = Png(4, 4, [](int x, int y) { return static_cast<uint32_t>(x * 4 + y); });
    const BadFile files[] = {
        {"unknown.pal", "JASC-PAL\n0100\n2\n0 0 0\n255 255 255\n",
         "unknown palette format (not a GIMP .gpl, Paint.NET .txt, .hex list or PNG image)"},
        {"empty", "", "unknown palette format (not a GIMP .gpl, Paint.NET .txt, .hex list or PNG image)"},
        {"photo.jpg", "\xFF\xD8\xFF\xE0 not really",
         "unknown palette format (not a GIMP .gpl, Paint.NET .txt, .hex list or PNG image)"},
        // GIMP
        {"no-header.gpl", Lines({"0 0 0", "1 1 1"}), "line 1: expected the header \"GIMP Palette\""},
        {"empty.gpl", "", "line 1: expected the header \"GIMP Palette\""},
        {"two-channels.gpl", Lines({"GIMP Palette", "# x", "12 34", "0 0 0"}),
         "line 3: expected R G B and an optional name"},
        {"glued-name.gpl", Lines({"GIMP Palette", "0 0 0Black"}), "line 2: expected R G B and an optional name"},
        {"hex-in-gimp.gpl", Lines({"GIMP Palette", "0x10 0 0"}), "line 2: expected R G B and an optional name"},
        {"sign-only.gpl", Lines({"GIMP Palette", "- 0 0"}), "line 2: expected R G B and an optional name"},
        {"256.gpl", Lines({"GIMP Palette", "0 0 0", "", "0 256 0"}), "line 4: channel \"256\" is outside 0-255"},
        {"negative.gpl", Lines({"GIMP Palette", "0 0 -1"}), "line 2: channel \"-1\" is outside 0-255"},
        {"enormous.gpl", Lines({"GIMP Palette", "0 0 99999999999999999999999999999999"}),
         "line 2: channel \"999999999999999999999999...\" is outside 0-255"},
        {"one.gpl", Lines({"GIMP Palette", "Name: one", "0 0 0"}), "a palette needs 2 to 256 colours, not 1"},
        {"header-only.gpl", "GIMP Palette\r\n", "a palette needs 2 to 256 colours, not 0"},
        // The first line that repeats an earlier colour is the one named.
        {"repeat.gpl", Lines({"GIMP Palette", "1 1 1", "2 2 2", "2 2 2", "1 1 1"}),
         "line 4: colours 1 and 2 are the same (#020202)"},
        // Paint.NET
        {"seven.txt", Lines({";x", "FF12345"}), "line 2: expected AARRGGBB (8 hex digits)"},
        {"not-hex.txt", Lines({";x", "FF00000G"}), "line 2: expected AARRGGBB (8 hex digits)"},
        {"nine.txt", Lines({"FF000000", "FF0000000"}), "line 2: expected AARRGGBB (8 hex digits)"},
        {"alpha-only-differs.txt", Lines({";x", "FF102030", "00102030"}),
         "line 3: colours 0 and 1 are the same (#102030)"},
        {"comments-only.txt", Lines({";paint.net Palette File"}), "a palette needs 2 to 256 colours, not 0"},
        {"words.txt", "some notes\n", "line 1: expected AARRGGBB (8 hex digits)"},
        // hex lists
        {"five.hex", Lines({"000000", "12345"}), "line 2: expected RRGGBB or #RRGGBB"},
        {"seven.hex", Lines({"#1234567", "000000"}), "line 1: expected RRGGBB or #RRGGBB"},
        {"prefix.hex", Lines({"0x123456", "000000"}), "line 1: expected RRGGBB or #RRGGBB"},
        // Eight digits are Paint.NET's AARRGGBB, which a .hex file does not hold.
        {"eight.hex", Lines({"FF1A1C2C", "FF5D275D"}),
         "line 1: 8 hex digits, but a .hex line is RRGGBB or #RRGGBB (AARRGGBB is a Paint.NET .txt line)"},
        {"eight-after.hex", Lines({"#1a1c2c", "#5d275dff"}),
         "line 2: 8 hex digits, but a .hex line is RRGGBB or #RRGGBB (AARRGGBB is a Paint.NET .txt line)"},
        {"comment.hex", Lines({"; colours", "1a1c2c"}), "line 1: expected RRGGBB or #RRGGBB"},
        {"two-per-line.hex", Lines({"000000 ffffff"}), "line 1: expected RRGGBB or #RRGGBB"},
        {"binary.hex", std::string("\0\x01\x02\n", 4), "line 1: expected RRGGBB or #RRGGBB"},
        {"empty.hex", "", "a palette needs 2 to 256 colours, not 0"},
        {"blank.hex", "\n\r\n \n", "a palette needs 2 to 256 colours, not 0"},
        {"one.hex", "#000000\n", "a palette needs 2 to 256 colours, not 1"},
        {"dup.hex", Lines({"000000", "ffffff", "FFFFFF"}), "line 3: colours 1 and 2 are the same (#FFFFFF)"},
        {"257.hex", HexList(Ramp(256)) + "123456\n", "line 257: more than 256 colours"},
        {"over-1-MiB.hex", over_limit, "too large for a palette file (over 1 MiB)"},
        // images
        {"text.png", "not an image\n", "not a PNG file"},
        {"half.png", png.substr(0, png.size() / 2), "truncated PNG file"},
        {"wide.png", too_many_pixels,
         "image too large (2048 x 1024 pixels; at most 1048576 pixels and 1000000 a side)"},
        {"huge.png", huge_image, "too large for a palette image (over 16 MiB)"},
        {"flat.png", Png(5, 3, [](int, int) { return 0x123456u; }), "a palette needs 2 to 256 colours, not 1"},
        {"photo.png", Png(20, 20, [](int x, int y) { return static_cast<uint32_t>(y * 20 + x); }),
         "more than 256 distinct colours (a 257th at x 16, y 12)"},
    };
    TempDir tmp;
    for (const BadFile& file : files) {
        const std::string path = tmp.Write(file.name, file.bytes);
        std::string reason;
        EXPECT_FALSE(LoadPaletteFile(path.c_str(), &reason)) << file.name;
        EXPECT_EQ(reason, path + ": " + file.reason) << file.name;
    }

    // Paths that are no file to read, and a device that never ends.
    mkdir((tmp.dir + "/folder.gpl").c_str(), 0755);
    const std::pair<std::string, std::string> paths[] = {
        {tmp.dir + "/missing.gpl", "No such file or directory"},
        {tmp.dir + "/folder.gpl", "Is a directory"},
        {tmp.dir + "/missing/pal.hex", "No such file or directory"},
        {"/dev/zero", "too large for a palette file (over 1 MiB)"},
    };
    for (const auto& [path, why] : paths) {
        std::string reason;
        EXPECT_FALSE(LoadPaletteFile(path.c_str(), &reason)) << path;
        EXPECT_EQ(reason, path + ": " + why);
    }
}

TEST(PaletteFile, TextUpToTheLimitIsRead) {
    std::string text(kMaxPaletteTextBytes, '\n');
    text.replace(0, 14, "000000\nffffff\n");
    TempDir tmp;
    std::string reason;
    auto palette = LoadPaletteFile(tmp.Write("padded.hex", text).c_str(), &reason);
    ASSERT_TRUE(palette) << reason;
    EXPECT_EQ(palette->colours, (std::vector<uint32_t>{0x000000, 0xFFFFFF}));
}

TEST(PaletteArgument, ListsAndFiles) {
    TempDir tmp;
    const std::string with_comma = tmp.Write("a,b.hex", Lines({"010101", "020202"}));
    const std::string hex = tmp.Write("pal.hex", Lines({"030303", "040404"}));
    const struct {
        std::string argument;
        std::vector<uint32_t> colours;
    } good[] = {
        {"#000000,#FFFFFF", {0x000000, 0xFFFFFF}},
        {"000000, ffffff ,\t#1d2b53", {0x000000, 0xFFFFFF, 0x1D2B53}},
        {with_comma, {0x010101, 0x020202}},
        {hex, {0x030303, 0x040404}},
    };
    for (const auto& c : good) {
        std::string reason;
        auto palette = PaletteFromArgument(c.argument.c_str(), &reason);
        ASSERT_TRUE(palette) << c.argument << ": " << reason;
        EXPECT_EQ(palette->colours, c.colours) << c.argument;
    }

    std::string many;
    for (int i = 0; i < 257; ++i) many += (i ? "," : "") + std::to_string(100000 + i);
    const struct {
        std::string argument, reason;
    } bad[] = {
        {"#000000", "#000000: a palette needs 2 to 256 colours, not 1"},
        {"#000000,#ffffff,#000000", "#000000,#ffffff,#000000: colours 0 and 2 are the same (#000000)"},
        {"#000000,,#ffffff", "#000000,,#ffffff: item 2 is empty"},
        {"#000000,#ffffff,", "#000000,#ffffff,: item 3 is empty"},
        {",", ",: item 1 is empty"},
        {"#000000,#12345", "#000000,#12345: item 2 \"#12345\" is not #RRGGBB"},
        {"red,blue", "red,blue: item 1 \"red\" is not #RRGGBB"},
        {"#00000000,#ffffff", "#00000000,#ffffff: item 1 \"#00000000\" is not #RRGGBB"},
        {"#000000;#ffffff", "#000000;#ffffff: item 1 \"#000000;#ffffff\" is not #RRGGBB"},
        // A long list is named by its start, so the message stays one readable line.
        {many, many.substr(0, 48) + "... (" + std::to_string(many.size()) + " bytes): more than 256 colours"},
        {"", "an empty palette argument"},
        {tmp.dir + "/nope.gpl", tmp.dir + "/nope.gpl: No such file or directory"},
        {"000000", "000000: No such file or directory"},
    };
    for (const auto& c : bad) {
        std::string reason;
        EXPECT_FALSE(PaletteFromArgument(c.argument.c_str(), &reason)) << c.argument;
        EXPECT_EQ(reason, c.reason);
    }
}

}  // namespace
