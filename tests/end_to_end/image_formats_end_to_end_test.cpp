// Inputs in every format the programs read, made here with libgd: each one,
// whatever its name, gives the bytes the program writes for the same pixels
// as a PNG; damaged and oversized files are refused in one line.
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <gd.h>

#include "e2e_support.h"

namespace {

using e2e::FileExists;
using e2e::ReadFile;
using e2e::RunProgram;
using e2e::WriteFile;

const char kProgram[] = "kestrel_ordered_dither_1d";

// Ramps, a few flat patches and, where asked, a transparent corner.
gdImagePtr Scene(int width, int height) {
    gdImagePtr image = gdImageCreateTrueColor(width, height);
    gdImageAlphaBlending(image, 0);
    gdImageSaveAlpha(image, 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int r = x * 255 / (width - 1), g = y * 255 / (height - 1), b = (x * y * 5) & 0xFF;
            gdImageSetPixel(image, x, y, x < 6 && y < 4 ? gdTrueColorAlpha(200, 40, 90, 127) : gdTrueColor(r, g, b));
        }
    return image;
}

std::string Bytes(void* data, int size) {
    std::string bytes(static_cast<const char*>(data), data ? static_cast<size_t>(size) : 0);
    gdFree(data);
    return bytes;
}

struct Format {
    const char* name;
    const char* extension;
    std::string (*encode)(gdImagePtr);
    gdImagePtr (*decode)(int, void*);
};

const Format kFormats[] = {
    {"JPEG", "jpg", [](gdImagePtr im) { int n = 0; void* p = gdImageJpegPtr(im, &n, 90); return Bytes(p, n); },
     gdImageCreateFromJpegPtr},
    {"WebP lossy", "webp", [](gdImagePtr im) { int n = 0; void* p = gdImageWebpPtrEx(im, &n, 80); return Bytes(p, n); },
     gdImageCreateFromWebpPtr},
    {"WebP lossless", "WEBP",
     [](gdImagePtr im) { int n = 0; void* p = gdImageWebpPtrEx(im, &n, gdWebpLossless); return Bytes(p, n); },
     gdImageCreateFromWebpPtr},
    {"GIF", "gif",
     [](gdImagePtr im) {
         gdImagePtr palette = gdImageCreatePaletteFromTrueColor(im, 1, 200);
         int n = 0;
         void* p = gdImageGifPtr(palette, &n);
         gdImageDestroy(palette);
         return Bytes(p, n);
     },
     gdImageCreateFromGifPtr},
    {"TIFF", "tif", [](gdImagePtr im) { int n = 0; void* p = gdImageTiffPtr(im, &n); return Bytes(p, n); },
     gdImageCreateFromTiffPtr},
    {"BMP", "Bmp", [](gdImagePtr im) { int n = 0; void* p = gdImageBmpPtr(im, &n, 0); return Bytes(p, n); },
     gdImageCreateFromBmpPtr},
};

// The program's output for a file, and for libgd's decoding of that file
// saved as a PNG: the very same bytes.
TEST(ImageFormats, EachGivesTheBytesOfItsPixelsAsAPng) {
    e2e::TempDir tmp;
    gdImagePtr scene = Scene(37, 23);
    for (const Format& format : kFormats) {
        const std::string encoded = format.encode(scene);
        ASSERT_FALSE(encoded.empty()) << format.name;
        // Named for its format, and named as a PNG: the content decides.
        for (const std::string& name : {std::string("in.") + format.extension, std::string("disguised.png")}) {
            WriteFile(tmp.Path(name), encoded);
            gdImagePtr decoded = format.decode(static_cast<int>(encoded.size()), const_cast<char*>(encoded.data()));
            ASSERT_NE(decoded, nullptr) << format.name;
            int size = 0;
            void* png = gdImagePngPtr(decoded, &size);
            WriteFile(tmp.Path("as.png"), Bytes(png, size));
            gdImageDestroy(decoded);

            auto run = RunProgram(e2e::ProgramPath(kProgram), {kProgram, tmp.Path(name), tmp.Path("out.png")});
            ASSERT_EQ(run.status, 0) << format.name << ": " << run.err;
            run = RunProgram(e2e::ProgramPath(kProgram), {kProgram, tmp.Path("as.png"), tmp.Path("want.png")});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(ReadFile(tmp.Path("out.png")) == ReadFile(tmp.Path("want.png"))) << format.name << " " << name;
        }
    }
    gdImageDestroy(scene);
}

std::string Le(uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
    return out;
}

// Headers that claim more than the programs take are refused from the
// header, before memory for the image is set aside; damaged and unknown
// files have their own words. No output is left either way.
TEST(ImageFormats, DamagedOversizedAndUnknownFilesAreRefused) {
    e2e::TempDir tmp;
    gdImagePtr scene = Scene(37, 23);
    const std::string jpeg = kFormats[0].encode(scene);
    const std::string gif = kFormats[3].encode(scene);
    const std::string bmp = kFormats[5].encode(scene);
    gdImageDestroy(scene);
    const std::string huge = "image too large (65535 x 65535 pixels; at most 268435456 pixels and 1000000 a side)";
    // A directory of LONG entries (tag, value), sorted or not, one strip.
    auto tiff = [](std::vector<std::pair<uint32_t, uint32_t>> entries) {
        std::string out = std::string("II*\0", 4) + Le(8, 4) + Le(static_cast<uint32_t>(entries.size()), 2);
        for (const auto& [tag, value] : entries) out += Le(tag, 2) + Le(4, 2) + Le(1, 4) + Le(value, 4);
        return out + Le(0, 4) + std::string(64, '\0');
    };
    const std::string tiff_huge = tiff({{256, 70000}, {257, 70000}, {273, 8}, {279, 64}});
    // libtiff reads the first of repeated tags: the limits judge that pair,
    // not the last.
    const std::string tiff_repeated = tiff({{256, 20000}, {257, 20000}, {256, 1}, {257, 1}, {273, 8}, {279, 64}});
    const std::string tiff_tall = tiff({{256, 1}, {257, 5000000}, {256, 1}, {257, 1}, {273, 8}, {279, 64}});
    std::string jpeg_huge = jpeg;
    // The frame header's height and width, after FFC0, its length and precision.
    const size_t sof = jpeg_huge.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    jpeg_huge.replace(sof + 5, 4, "\xFF\xFF\xFF\xFF");
    const struct {
        std::string what, bytes, reason;
    } cases[] = {
        {"GIF screen", gif.substr(0, 6) + "\xFF\xFF\xFF\xFF" + gif.substr(10), huge},
        {"JPEG frame", jpeg_huge, huge},
        {"BMP header", bmp.substr(0, 18) + Le(65535, 4) + Le(uint32_t(-65535), 4) + bmp.substr(26), huge},
        {"TIFF directory", tiff_huge,
         "image too large (70000 x 70000 pixels; at most 268435456 pixels and 1000000 a side)"},
        {"TIFF size repeated", tiff_repeated,
         "image too large (20000 x 20000 pixels; at most 268435456 pixels and 1000000 a side)"},
        {"TIFF side repeated", tiff_tall,
         "image too large (1 x 5000000 pixels; at most 268435456 pixels and 1000000 a side)"},
        {"WebP canvas", std::string("RIFF") + Le(22, 4) + "WEBPVP8X" + Le(10, 4) + Le(0, 4) + Le(0xFFFFFF, 3) +
                            Le(0xFFFFFF, 3),
         "image too large (16777216 x 16777216 pixels; at most 268435456 pixels and 1000000 a side)"},
        {"truncated JPEG", jpeg.substr(0, jpeg.size() / 2),
         "damaged or truncated JPEG file (Premature end of JPEG file)"},
        {"truncated GIF", gif.substr(0, gif.size() / 2), "truncated GIF file"},
        {"JPEG without a frame", "\xFF\xD8\xFF\xD9", "damaged JPEG file (no image size in its header)"},
        {"text", "P3\n1 1\n255\n0 0 0\n", "not a PNG, JPEG, WebP, GIF, TIFF or BMP file"},
        {"empty", "", "not a PNG, JPEG, WebP, GIF, TIFF or BMP file"},
    };
    for (const auto& c : cases) {
        const std::string in = tmp.Path("in.img"), out = tmp.Path("out.png");
        std::remove(out.c_str());
        WriteFile(in, c.bytes);
        const auto run = RunProgram(e2e::ProgramPath(kProgram), {kProgram, in, out});
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.err, std::string(kProgram) + ": " + in + ": " + c.reason + "\n") << c.what;
        EXPECT_FALSE(FileExists(out)) << c.what;
        // Refused from the header: nowhere near the gigabytes the image would take.
        EXPECT_LT(run.max_rss_kb, 200 * 1024) << c.what;
    }
}

}  // namespace

namespace {

// Runs the program on INPUT "-" with `bytes` on standard input, from a pipe
// followed by zeros for ever when endless; returns its exit status and how
// many bytes it took before it closed the pipe.
std::pair<int, uint64_t> RunOnStandardInput(const std::string& bytes, bool endless, const std::string& out) {
    int fds[2];
    if (pipe(fds) != 0) return {-1, 0};
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
        close(fds[1]);
        const std::string path = e2e::ProgramPath(kProgram);
        execl(path.c_str(), kProgram, "-", out.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[0]);
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    uint64_t written = 0;
    const std::string zeros(1 << 16, '\0');
    for (const std::string* piece = &bytes;; piece = &zeros) {
        const ssize_t n = write(fds[1], piece->data(), piece->size());
        if (n <= 0) break;
        written += static_cast<uint64_t>(n);
        if (!endless && piece == &bytes && static_cast<size_t>(n) == bytes.size()) break;
    }
    close(fds[1]);
    sigaction(SIGPIPE, &old, nullptr);
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, written};
}

}  // namespace

// "-" reads standard input, in every format; from a pipe that goes on past
// the picture, the program takes no more than the picture's size can call
// for (16 bytes a pixel and 16 MiB) and converts the picture.
TEST(ImageFormats, StandardInputIsReadAndAnEndlessPipeIsNotHeld) {
    e2e::TempDir tmp;
    gdImagePtr scene = Scene(37, 23);
    std::vector<Format> formats(std::begin(kFormats), std::end(kFormats));
    // A PNG is decoded as it arrives, through the bytes already read.
    formats.push_back({"PNG", "png",
                       [](gdImagePtr im) { int n = 0; void* p = gdImagePngPtr(im, &n); return Bytes(p, n); },
                       gdImageCreateFromPngPtr});
    for (const Format& format : formats) {
        const std::string encoded = format.encode(scene);
        WriteFile(tmp.Path("in"), encoded);
        auto run = RunProgram(e2e::ProgramPath(kProgram), {kProgram, tmp.Path("in"), tmp.Path("want.png")});
        ASSERT_EQ(run.status, 0) << format.name << ": " << run.err;
        for (bool endless : {false, true}) {
            std::remove(tmp.Path("out.png").c_str());
            const auto [status, taken] = RunOnStandardInput(encoded, endless, tmp.Path("out.png"));
            EXPECT_EQ(status, 0) << format.name << (endless ? ", endless" : "");
            EXPECT_TRUE(ReadFile(tmp.Path("out.png")) == ReadFile(tmp.Path("want.png")))
                << format.name << (endless ? ", endless" : "");
            // What the pipe itself holds, a chunk read and the bound.
            EXPECT_LT(taken, encoded.size() + 16 * 37 * 23 + (17u << 20) + (1u << 20)) << format.name;
        }
    }
    gdImageDestroy(scene);
}
