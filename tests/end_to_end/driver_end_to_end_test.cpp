// The shared driver, exercised through kestrel_ordered_dither_1a.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "colour_model.h"
#include "e2e_support.h"
#include "png_bytes.h"

namespace {

using e2e::ReadPng;
using e2e::RunProgram;

const std::string kProgram = "kestrel_ordered_dither_1a";

// Mid grey's plan is {6, 12} at 42/64: entry 12 where the threshold is below 42.
int GreyIndex(int x, int y) { return ThresholdInteger(x, y) < 42 ? 12 : 6; }

e2e::RunResult Dither(const std::string& in, const std::string& out,
                      const std::vector<std::string>& env = {}) {
    return RunProgram(e2e::ProgramPath(kProgram), {kProgram, in, out}, env);
}

// The run with tests/end_to_end/write_fault.cpp preloaded and these settings.
e2e::RunResult DitherWithWriteFault(const std::string& in, const std::string& out,
                                    const std::vector<std::string>& settings) {
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + WRITE_FAULT_PRELOAD};
    env.insert(env.end(), settings.begin(), settings.end());
    return Dither(in, out, env);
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

// The files in a folder but for the input, and how many of them are the
// write path's temporaries.
std::vector<std::string> Leftovers(const std::string& dir, const std::vector<std::string>& expected) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) names.push_back(name);
    }
    return names;
}

// Every way a write can fail part-way: a full disk or an I/O error after so
// many bytes, a file-size limit with SIGXFSZ at its default or ignored, the
// process stopped by a signal or killed outright. A file that was there keeps every byte (the
// input too, when it is its own output); a new one is not made. Only a kill
// leaves anything behind: at most one temporary, which a folder run cleans.
TEST(Driver, FailedWriteKeepsTheOldFileWhole) {
    e2e::TempDir tmp;
    // Palette colours at random: the output is four bits of noise a pixel.
    e2e::WriteTrueColourPng(tmp.Path("in.png"), 96, 96, [](int x, int y) {
        return pal[((static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u) * 2654435761u) >> 28];
    });
    ASSERT_EQ(Dither(tmp.Path("in.png"), tmp.Path("plain.png")).status, 0);
    const std::string expected = e2e::ReadFile(tmp.Path("plain.png"));
    ASSERT_GT(expected.size(), 1500u);
    std::remove(tmp.Path("plain.png").c_str());
    const std::string input = e2e::ReadFile(tmp.Path("in.png"));

    struct Fault {
        const char* what;
        std::string shell;                  // what runs before the program, under /bin/sh
        std::vector<std::string> settings;  // tests/end_to_end/write_fault.cpp's
        const char* message;                // the program's reason, or the shell's word for the signal
        bool by_signal;
    };
    const Fault faults[] = {
        {"no space at once", "", {"WRITE_FAULT_AFTER=0"}, "No space left on device", false},
        {"no space after 1000 bytes", "", {"WRITE_FAULT_AFTER=1000"}, "No space left on device", false},
        {"I/O error at the last byte", "",
         {"WRITE_FAULT_AFTER=" + std::to_string(expected.size() - 1), "WRITE_FAULT_ERRNO=EIO"},
         "Input/output error", false},
        {"file-size limit", "ulimit -f 1", {}, "File too large", false},
        {"file-size limit, SIGXFSZ ignored", "trap '' XFSZ; ulimit -f 1", {}, "File too large", false},
        {"killed after 1000 bytes", "", {"WRITE_FAULT_KILL_AFTER=1000"}, "Killed", true},
        {"killed at the last byte", "", {"WRITE_FAULT_KILL_AFTER=" + std::to_string(expected.size() - 1)}, "Killed", true},
        // A stop signal lets the program remove its temporary first.
        {"SIGTERM after 1000 bytes", "", {"WRITE_FAULT_KILL_AFTER=1000", "WRITE_FAULT_SIGNAL=TERM"}, "Terminated", true},
        {"SIGHUP after 1000 bytes", "", {"WRITE_FAULT_KILL_AFTER=1000", "WRITE_FAULT_SIGNAL=HUP"}, "Hangup", true},
    };
    const std::string longer(100000, 'x');
    for (const Fault& fault : faults) {
        for (const std::string* previous : {(const std::string*)nullptr, &longer, &input}) {
            const std::string out = previous == &input ? tmp.Path("in.png") : tmp.Path("out.png");
            if (previous == &longer) e2e::WriteFile(out, longer);
            std::vector<std::string> env = {std::string("LD_PRELOAD=") + WRITE_FAULT_PRELOAD};
            env.insert(env.end(), fault.settings.begin(), fault.settings.end());
            // The message through a pipe, which a file-size limit does not stop.
            auto run = RunProgram("/bin/sh", {"sh", "-c", (fault.shell.empty() ? "true" : fault.shell) + "; exec \"$0\" \"$1\" \"$2\" 2>&1 | cat >&2",
                                              e2e::ProgramPath(kProgram), tmp.Path("in.png"), out},
                                  env);
            const std::string label = std::string(fault.what) + ", " +
                                      (previous ? std::to_string(previous->size()) + " bytes before" : "new file");
            if (fault.by_signal)
                EXPECT_EQ(run.err, std::string(fault.message) + "\n") << label;
            else
                EXPECT_EQ(run.err, kProgram + ": " + out + ": " + fault.message + "\n") << label;
            if (previous)
                EXPECT_EQ(e2e::ReadFile(out), *previous) << label;
            else
                EXPECT_FALSE(e2e::FileExists(out)) << label;
            const auto left = Leftovers(tmp.dir, {"in.png", "out.png"});
            // Only SIGKILL, which no program can act on, leaves a temporary.
            EXPECT_LE(left.size(), fault.message == std::string("Killed") ? 1u : 0u) << label;
            for (const std::string& name : left) {
                EXPECT_EQ(name.compare(0, 16, ".ordered_dither."), 0) << label << ": " << name;
                std::remove(tmp.Path(name).c_str());
            }
            std::remove(tmp.Path("out.png").c_str());
        }
    }
}

// A symbolic link is followed: the file it names is replaced, keeping its
// permissions, and the link stays; a dangling link makes the file it names.
TEST(Driver, SymbolicLinkOutputReplacesItsTarget) {
    e2e::TempDir tmp;
    e2e::WriteTrueColourPng(tmp.Path("in.png"), 19, 13, [](int x, int y) { return pal[(x + 3 * y) % 16]; });
    ASSERT_EQ(Dither(tmp.Path("in.png"), tmp.Path("plain.png")).status, 0);
    const std::string expected = e2e::ReadFile(tmp.Path("plain.png"));
    std::filesystem::create_directories(tmp.Path("real"));
    e2e::WriteFile(tmp.Path("real/target.png"), "old target");
    chmod(tmp.Path("real/target.png").c_str(), 0640);
    ASSERT_EQ(symlink("real/target.png", tmp.Path("link.png").c_str()), 0);
    ASSERT_EQ(symlink("link.png", tmp.Path("link-to-link.png").c_str()), 0);
    ASSERT_EQ(symlink("real/new.png", tmp.Path("dangling.png").c_str()), 0);

    for (const char* link : {"link.png", "link-to-link.png"}) {
        e2e::WriteFile(tmp.Path("real/target.png"), "old target");
        auto run = Dither(tmp.Path("in.png"), tmp.Path(link));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(e2e::ReadFile(tmp.Path("real/target.png")), expected) << link;
        struct stat st;
        ASSERT_EQ(lstat(tmp.Path("link.png").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
        ASSERT_EQ(stat(tmp.Path("real/target.png").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << link;
    }
    // Failing part-way through a link leaves link and target as they were.
    e2e::WriteFile(tmp.Path("real/target.png"), "old target");
    auto failed = DitherWithWriteFault(tmp.Path("in.png"), tmp.Path("link.png"), {"WRITE_FAULT_AFTER=100"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(e2e::ReadFile(tmp.Path("real/target.png")), "old target");
    EXPECT_EQ(e2e::ReadFile(tmp.Path("link.png")), "old target");

    auto dangling = Dither(tmp.Path("in.png"), tmp.Path("dangling.png"));
    EXPECT_EQ(dangling.status, 0) << dangling.err;
    EXPECT_EQ(e2e::ReadFile(tmp.Path("real/new.png")), expected);
    EXPECT_EQ(Leftovers(tmp.dir, {"in.png", "plain.png", "real", "link.png", "link-to-link.png", "dangling.png"}),
              std::vector<std::string>{});
}

// Standard output by any name is written from where it stands: appended to
// by ">>", never truncated, never removed, whatever it is.
TEST(Driver, StandardOutputIsAStreamByEveryName) {
    e2e::TempDir tmp;
    e2e::WriteTrueColourPng(tmp.Path("in.png"), 19, 13, [](int x, int y) { return pal[(x + 3 * y) % 16]; });
    ASSERT_EQ(Dither(tmp.Path("in.png"), tmp.Path("plain.png")).status, 0);
    const std::string expected = e2e::ReadFile(tmp.Path("plain.png"));
    const std::string program = e2e::ProgramPath(kProgram);
    for (const char* name : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        e2e::WriteFile(tmp.Path("log"), "before\n");
        auto run = RunProgram("/bin/sh", {"sh", "-c", "\"$0\" \"$1\" \"$2\" >> \"$3\"", program, tmp.Path("in.png"),
                                          name, tmp.Path("log")});
        EXPECT_EQ(run.status, 0) << name << ": " << run.err;
        EXPECT_EQ(e2e::ReadFile(tmp.Path("log")), "before\n" + expected) << name;

        // A second image after the first: a stream is never cut back.
        run = RunProgram("/bin/sh", {"sh", "-c", "{ \"$0\" \"$1\" \"$2\"; \"$0\" \"$1\" \"$2\"; } > \"$3\"", program,
                                     tmp.Path("in.png"), name, tmp.Path("log")});
        EXPECT_EQ(run.status, 0) << name << ": " << run.err;
        EXPECT_EQ(e2e::ReadFile(tmp.Path("log")), expected + expected) << name;

        // Standard output that cannot take the bytes: a message, and nothing removed.
        for (const char* redirect : {">/dev/full", "1</dev/null"}) {
            run = RunProgram("/bin/sh", {"sh", "-c", std::string("exec \"$0\" \"$1\" \"$2\" ") + redirect, program,
                                         tmp.Path("in.png"), name});
            EXPECT_EQ(run.status, 1) << name << redirect;
            EXPECT_EQ(run.err.compare(0, kProgram.size() + 2 + std::strlen(name), kProgram + ": " + name), 0)
                << name << redirect << ": " << run.err;
        }
        struct stat st;
        EXPECT_TRUE(stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode));
        EXPECT_TRUE(lstat("/dev/stdout", &st) == 0 && S_ISLNK(st.st_mode));
    }
}

// Writes cut short, as a slow device may return them, and a file system
// that cannot reserve room ahead (ramfs, ext2, NFSv3): the whole file all
// the same, over a new path and over a longer old file alike.
TEST(Driver, WritesCutShortOrUnreservedStillGiveTheWholeFile) {
    e2e::TempDir tmp;
    e2e::WriteTrueColourPng(tmp.Path("in.png"), 19, 13, [](int x, int y) { return pal[(x + 3 * y) % 16]; });
    ASSERT_EQ(Dither(tmp.Path("in.png"), tmp.Path("plain.png")).status, 0);
    const std::string expected = e2e::ReadFile(tmp.Path("plain.png"));
    for (const char* setting : {"WRITE_FAULT_CHUNK=7", "WRITE_FAULT_NO_FALLOCATE=1"}) {
        e2e::WriteFile(tmp.Path("old.png"), std::string(100000, 'x'));
        std::remove(tmp.Path("new.png").c_str());
        for (const char* out : {"new.png", "old.png"}) {
            auto run = DitherWithWriteFault(tmp.Path("in.png"), tmp.Path(out), {setting});
            EXPECT_EQ(run.status, 0) << setting << " " << out << ": " << run.err;
            EXPECT_EQ(e2e::ReadFile(tmp.Path(out)), expected) << setting << " " << out;
        }
    }
}

}  // namespace

namespace {

// An 8 x 8 grey PNG with `chunks` text chunks of each compressed kind
// before its pixels, each of which would inflate to a megabyte of zeros.
std::string PngWithTextBombs(int chunks) {
    std::string raw;
    for (int y = 0; y < 8; ++y) raw += std::string(1, '\0') + std::string(8, '\x80');
    const std::string png = png_bytes::Png(8, 8, 8, 0, raw);
    const std::string zeros = png_bytes::Deflate(std::string(1 << 20, '\0'));
    std::string bombs;
    for (int i = 0; i < chunks; ++i) {
        bombs += png_bytes::Chunk("zTXt", std::string("Comment\0\0", 9) + zeros);
        bombs += png_bytes::Chunk("iTXt", std::string("Comment\0\1\0\0\0", 12) + zeros);
        bombs += png_bytes::Chunk("iCCP", std::string("icc\0\0", 5) + zeros);
    }
    const size_t idat = png_bytes::FindChunk(png, "IDAT");
    return png.substr(0, idat) + bombs + png.substr(idat);
}

// Whatever a name or an argument holds, a message is one line: controls,
// C1 codes and stray bytes are written out as \n, \xHH and so on.
TEST(Driver, MessagesAreOneLineWhateverTheNamesHold) {
    e2e::TempDir tmp;
    e2e::WriteTrueColourPng(tmp.Path("in.png"), 4, 4, [](int, int) { return 0x808080u; });
    const std::string in = tmp.Path("in.png"), out = tmp.Path("out.png");
    // A TIFF of 1 x 5,000,000 pixels, past the side limit (and past what
    // libpng, were it asked to write it, would take without a warning).
    auto le16 = [](uint32_t v) { return std::string{char(v), char(v >> 8)}; };
    auto le32 = [&](uint32_t v) { return le16(v) + le16(v >> 16); };
    std::string tall = std::string("II*\0", 4) + le32(8) + le16(9);
    for (const auto& [tag, value] : std::vector<std::pair<uint16_t, uint32_t>>{
             {256, 1}, {257, 5000000}, {258, 8}, {259, 1}, {262, 1}, {273, 8}, {277, 1}, {278, 5000000}, {279, 5000000}})
        tall += le16(tag) + le16(4) + le32(1) + le32(value);
    e2e::WriteFile(tmp.Path("tall.tif"), tall + le32(0));
    struct Case {
        std::vector<std::string> args;
        std::string shown;  // part of the message
    };
    const Case cases[] = {
        {{tmp.Path("tall.tif"), out}, "tall.tif: image too large (1 x 5000000 pixels; "},
        {{"-p", "auto:16\n", in, out}, "auto:16\\n: an automatic palette has 2 to 256 colours"},
        {{"-p", "auto:16\n\x1b[2J", in, out}, "auto:16\\n\\x1B[2J: "},
        {{tmp.Path("two\nlines.png"), out}, "two\\nlines.png: No such file or directory"},
        {{tmp.Path("\x9b" "2Jraw.png"), out}, "\\x9B2Jraw.png: No such file or directory"},
        {{tmp.Path("\xc2\x9b" "2Jc1.png"), out}, "\\xC2\\x9B2Jc1.png: "},
        {{tmp.Path("\x1b]0;title\x07.png"), out}, "\\x1B]0;title\\x07.png: "},
        {{in, tmp.Path("no\nsuch/out.png")}, "no\\nsuch/out.png: No such file or directory"},
        {{"-p", tmp.Path("palette\n.txt"), in, out}, "palette\\n.txt: No such file or directory"},
        {{"--no-such\noption", in, out}, "unknown option --no-such\\noption"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {kProgram};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto run = RunProgram(e2e::ProgramPath(kProgram), argv);
        EXPECT_EQ(run.status, 1) << c.shown;
        ASSERT_FALSE(run.err.empty()) << c.shown;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        for (const char c1 : {'\x1b', '\x07', '\x9b', '\r'}) EXPECT_EQ(run.err.find(c1), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.shown), std::string::npos) << run.err;
    }
}

}  // namespace

// Text, profile and other ancillary chunks change no pixel, so they are
// inflated no further than 64 KiB each: a small image stuffed with bombs of
// a megabyte each decodes at a small part of their cost (the bytes zlib
// inflates counted by tests/inflate_count.cpp in the program) and gives the
// image without them.
TEST(Driver, AncillaryChunksAreInflatedNoFurtherThanTheirCap) {
    e2e::TempDir tmp;
    e2e::WriteFile(tmp.Path("bombs.png"), PngWithTextBombs(20));
    e2e::WriteTrueColourPng(tmp.Path("plain.png"), 8, 8, [](int, int) { return 0x808080u; });
    auto run = Dither(tmp.Path("bombs.png"), tmp.Path("out.png"),
                      {std::string("LD_PRELOAD=") + INFLATE_COUNT_PRELOAD,
                       "INFLATE_COUNT_FILE=" + tmp.Path("inflated")});
    ASSERT_EQ(run.status, 0) << run.err;
    // Eight rows of a filter byte and eight grey bytes, and at most two
    // passes of 64 KiB over each of the 60 bombs (not 60 MB).
    EXPECT_LE(std::stoull(e2e::ReadFile(tmp.Path("inflated"))), 8u * 9u + 60u * 2u * (64u << 10));
    ASSERT_EQ(Dither(tmp.Path("plain.png"), tmp.Path("plain-out.png")).status, 0);
    auto bombs = ReadPng(tmp.Path("out.png")), plain = ReadPng(tmp.Path("plain-out.png"));
    ASSERT_TRUE(bombs.ok && plain.ok);
    EXPECT_EQ(bombs.indices, plain.indices);
}

// Running out of memory ends a program with one line and status 1, not an
// abort: a 256-colour palette's tables cannot be built within the limit.
TEST(Driver, OutOfMemoryIsOneLineAndStatusOne) {
    e2e::TempDir tmp;
    std::vector<uint32_t> colours;
    for (uint32_t i = 0; i < 256; ++i) colours.push_back(i << 16 | (255 - i) << 8 | (i * 7 & 0xFF));
    const std::string palette = e2e::WritePaletteFile(tmp.Path("ramp.hex"), colours, e2e::PaletteFormat::kHex);
    e2e::WriteTrueColourPng(tmp.Path("in.png"), 64, 64, [](int x, int y) { return (x * 2654435761u ^ y * 40503u) & 0xFFFFFF; });
    const std::string command = "ulimit -v 60000; exec " + e2e::ProgramPath("kestrel_ordered_dither_1ba") +
                                " -p " + palette + " " + tmp.Path("in.png") + " " + tmp.Path("out.png");
    auto run = RunProgram("/bin/sh", {"sh", "-c", command}, {"OMP_NUM_THREADS=1"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "kestrel_ordered_dither_1ba: " + tmp.Path("in.png") + ": out of memory\n");
    EXPECT_FALSE(e2e::FileExists(tmp.Path("out.png")));
}
