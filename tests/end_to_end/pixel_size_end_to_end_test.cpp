// -s N / --pixel-size N: the picture averaged over N x N blocks before it is
// dithered, and written at the reduced size; the same as the program without
// -s on the reduced picture, transparency decided on the averaged alpha.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "png_bytes.h"

namespace {

using e2e::FileExists;
using e2e::ReadFile;
using e2e::RunProgram;

// An RGBA PNG of these bytes (4 a pixel, rows packed).
std::string RgbaPng(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
    std::string raw;
    for (uint32_t y = 0; y < height; ++y) {
        raw += '\0';
        raw.append(reinterpret_cast<const char*>(&rgba[y * width * 4]), width * 4);
    }
    return png_bytes::Png(width, height, 8, 6, raw);
}

// Colour and alpha that vary within every block, alpha around one half.
std::vector<uint8_t> Fixture(uint32_t width, uint32_t height) {
    std::vector<uint8_t> rgba;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t v = (x * 73856093u) ^ (y * 19349663u);
            rgba.insert(rgba.end(), {uint8_t(x * 8 + (v & 7)), uint8_t(y * 14 + (v >> 3 & 15)),
                                     uint8_t((x + y) * 5 + (v >> 7 & 3)), uint8_t(v >> 9 & 1 ? 255 : (v >> 10) & 255)});
        }
    return rgba;
}

// The picture's block means, written out plainly: (sum + count / 2) / count.
std::vector<uint8_t> Reduced(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height, uint32_t n) {
    std::vector<uint8_t> out;
    for (uint32_t by = 0; by < height; by += n)
        for (uint32_t bx = 0; bx < width; bx += n)
            for (uint32_t c = 0; c < 4; ++c) {
                uint32_t sum = 0, count = 0;
                for (uint32_t y = by; y < by + n && y < height; ++y)
                    for (uint32_t x = bx; x < bx + n && x < width; ++x, ++count) sum += rgba[(y * width + x) * 4 + c];
                out.push_back(uint8_t((sum + count / 2) / count));
            }
    return out;
}

class PixelSize : public testing::TestWithParam<std::string> {
protected:
    const std::string& Name() const { return GetParam(); }
    e2e::RunResult Run(std::vector<std::string> args) const {
        args.insert(args.begin(), Name());
        return RunProgram(e2e::ProgramPath(Name()), args);
    }
};

TEST_P(PixelSize, IsTheProgramOnTheReducedPicture) {
    e2e::TempDir tmp;
    const uint32_t width = 29, height = 17;
    const std::vector<uint8_t> rgba = Fixture(width, height);
    const std::string in = tmp.Path("in.png");
    e2e::WriteFile(in, RgbaPng(width, height, rgba));
    const std::vector<std::vector<std::string>> option_sets = {{}, {"-t"}, {"-p", "auto:6"}, {"-t", "-p", "auto:5"}};
    for (uint32_t n : {2u, 3u, 7u, 29u, 64u}) {
        const uint32_t across = (width + n - 1) / n, down = (height + n - 1) / n;
        const std::string small = tmp.Path("small.png");
        e2e::WriteFile(small, RgbaPng(across, down, Reduced(rgba, width, height, n)));
        for (const auto& options : option_sets) {
            std::vector<std::string> args = options;
            args.insert(args.end(), {"-s", std::to_string(n), in, tmp.Path("out.png")});
            const auto run = Run(args);
            ASSERT_EQ(run.status, 0) << n << ": " << run.err;
            std::vector<std::string> plain = options;
            plain.insert(plain.end(), {small, tmp.Path("plain.png")});
            ASSERT_EQ(Run(plain).status, 0);
            EXPECT_EQ(ReadFile(tmp.Path("out.png")), ReadFile(tmp.Path("plain.png")))
                << "-s " << n << " " << (options.empty() ? "" : options[0]);
            const e2e::PaletteImage image = e2e::ReadPng(tmp.Path("out.png"));
            EXPECT_EQ(image.width, int(across));
            EXPECT_EQ(image.height, int(down));
        }
    }
    // -s 1 and --pixel-size=1 leave the picture as it is.
    ASSERT_EQ(Run({in, tmp.Path("plain.png")}).status, 0);
    for (const std::vector<std::string>& one : {std::vector<std::string>{"-s", "1"}, {"--pixel-size=1"}}) {
        std::vector<std::string> args = one;
        args.insert(args.end(), {in, tmp.Path("out.png")});
        ASSERT_EQ(Run(args).status, 0);
        EXPECT_EQ(ReadFile(tmp.Path("out.png")), ReadFile(tmp.Path("plain.png")));
    }
}

TEST_P(PixelSize, BadValuesAreOneLineAndStatusOne) {
    e2e::TempDir tmp;
    const std::string in = tmp.Path("in.png"), out = tmp.Path("out.png");
    e2e::WriteFile(in, RgbaPng(2, 2, Fixture(2, 2)));
    for (const char* value : {"0", "65", "100", "-1", "+2", "x", "", "08", "2.5", "2 ", "4294967298"}) {
        const auto run = Run({"-s", value, in, out});
        EXPECT_EQ(run.status, 1) << value;
        EXPECT_EQ(run.err, Name() + ": -s: the pixel size is a whole number from 1 to 64, as -s 4\n") << value;
        EXPECT_FALSE(FileExists(out)) << value;
    }
    const auto missing = Run({in, out, "-s"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, Name() + ": option -s needs a size\n");
}

INSTANTIATE_TEST_SUITE_P(Built, PixelSize, testing::ValuesIn(e2e::BuiltPrograms()));

}  // namespace
