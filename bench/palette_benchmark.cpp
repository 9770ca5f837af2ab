// palette_benchmark [--runs N] [IMAGE.png]: what a palette of the user's own
// costs each program. For palettes of 2 to 256
// colours: the time to build all of a strategy's tables (one thread); the
// time to dither the small sample photo, the start-up a small image pays;
// and the time to dither the 4-megapixel photo that program_benchmark makes
// (or IMAGE.png), also as a ratio to the time with the fixed palette. Each
// run builds its tables from nothing, as a program does.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api_support.h"
#include "colour_model.h"
#include "driver.h"

namespace {

struct NamedPalette {
    std::string name;
    std::vector<uint32_t> colours;
};

// Distinct colours from a fixed-seed generator: the same list on every machine.
std::vector<uint32_t> RandomColours(size_t count, uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<uint32_t> colours;
    while (colours.size() < count) {
        const uint32_t colour = generator() & 0xFFFFFF;
        if (std::find(colours.begin(), colours.end(), colour) == colours.end())
            colours.push_back(colour);
    }
    return colours;
}

std::vector<NamedPalette> Palettes() {
    return {
        {"fixed 16", DefaultPalette().colours},
        // docs/palettes/pico-8.gpl
        {"PICO-8 16", {0x000000, 0x1D2B53, 0x7E2553, 0x008751, 0xAB5236, 0x5F574F, 0xC2C3C7, 0xFFF1E8,
                       0xFF004D, 0xFFA300, 0xFFEC27, 0x00E436, 0x29ADFF, 0x83769C, 0xFF77A8, 0xFFCCAA}},
        {"RGBI 16", {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                     0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF}},
        {"random 16", RandomColours(16, 16)},
        {"black and white", {0x000000, 0xFFFFFF}},
        {"greens 4", {0x0F380F, 0x306230, 0x8BAC0F, 0x9BBC0F}},
        {"random 32", RandomColours(32, 32)},
        {"random 64", RandomColours(64, 64)},
        {"random 256", RandomColours(256, 256)},
    };
}

// A new palette each time, so that its tables are built from nothing.
std::unique_ptr<Palette> Fresh(const NamedPalette& named) {
    std::string reason;
    std::unique_ptr<Palette> palette = MakePalette(named.colours.data(), named.colours.size(), &reason);
    if (!palette) {
        std::fprintf(stderr, "palette_benchmark: %s: %s\n", named.name.c_str(), reason.c_str());
        std::exit(1);
    }
    return palette;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Every table of the strategy for the palette, on this thread: the first
// pixel builds what is built at once, and one colour in each 16 x 16 x 16
// block of the cube what is built where a colour first needs it.
double BuildAll(const Strategy& strategy, const NamedPalette& named) {
    const std::unique_ptr<Palette> palette = Fresh(named);
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t r = 0; r < 256; r += 16) {
        for (uint32_t g = 0; g < 256; g += 16) {
            for (uint32_t b = 0; b < 256; b += 16)
                strategy.dither_pixel(r << 16 | g << 8 | b, 0, 0, *palette);
        }
    }
    return Seconds(start);
}

double Dither(const Strategy& strategy, const NamedPalette& named, const Picture& source) {
    const std::unique_ptr<Palette> palette = Fresh(named);
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> indices;
    const bool done = DitherPicture(source, *palette, strategy, 0, false, &indices) == LoopStatus::kDone;
    const double seconds = Seconds(start);
    if (!done) {
        std::fprintf(stderr, "palette_benchmark: out of memory\n");
        std::exit(1);
    }
    return seconds;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    size_t most = 256;  // the largest palette measured
    std::string image = std::string(BENCH_DIR) + "/photo-4mp.png";
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--runs") == 0 && a + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++a]));
        } else if (std::strcmp(argv[a], "--most") == 0 && a + 1 < argc) {
            most = static_cast<size_t>(std::max(2, std::atoi(argv[++a])));
        } else if (argv[a][0] != '-') {
            image = argv[a];
        } else {
            std::fprintf(stderr, "Usage: %s [--runs N] [--most COLOURS] [IMAGE.png]\n", argv[0]);
            return 2;
        }
    }
    std::string reason;
    std::unique_ptr<Picture> photo = LoadPicture(image.c_str(), &reason);
    if (!photo) {
        std::fprintf(stderr, "%s: %s: %s (program_benchmark makes the photo)\n", argv[0],
                     image.c_str(), reason.c_str());
        return 1;
    }
    std::unique_ptr<Picture> sample = LoadPicture(SAMPLE_PHOTO, &reason);
    if (!sample) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], SAMPLE_PHOTO, reason.c_str());
        return 1;
    }
    std::vector<NamedPalette> palettes = Palettes();
    palettes.erase(std::remove_if(palettes.begin(), palettes.end(),
                                  [&](const NamedPalette& p) { return p.colours.size() > most; }),
                   palettes.end());
    auto header = [&] {
        std::printf("| Program |");
        for (const NamedPalette& p : palettes) std::printf(" %s |", p.name.c_str());
        std::printf("\n|---|");
        for (size_t n = 0; n < palettes.size(); ++n) std::printf("---:|");
        std::printf("\n");
    };

    std::printf("Building every table, one thread (ms):\n\n");
    header();
    for (int n = 0; n < od_api::kStrategyCount; ++n) {
        std::printf("| %s |", kStrategyRegistry[n].program);
        for (const NamedPalette& p : palettes) {
            std::printf(" %.0f |", BuildAll(*od_api::kStrategies[n].strategy, p) * 1000);
            std::fflush(stdout);
        }
        std::printf("\n");
    }

    // The palettes take turns, so that a change in the machine's load falls
    // on all alike.
    auto table = [&](const Picture& source, double scale, const char* format) {
        header();
        for (int s = 0; s < od_api::kStrategyCount; ++s) {
            std::vector<std::vector<double>> seconds(palettes.size());
            for (int run = 0; run < runs; ++run) {
                for (size_t n = 0; n < palettes.size(); ++n)
                    seconds[n].push_back(Dither(*od_api::kStrategies[s].strategy, palettes[n], source));
            }
            std::printf("| %s |", kStrategyRegistry[s].program);
            const double fixed = Median(seconds[0]);
            for (size_t n = 0; n < palettes.size(); ++n) {
                const double median = Median(seconds[n]);
                std::printf(format, median * scale, median / fixed);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    };
    std::printf("\n%s, %d x %d: median of %d runs (ms), tables built in each run\n\n",
                SAMPLE_PHOTO, sample->width, sample->height, runs);
    table(*sample, 1000, " %.0f |");
    std::printf("\n%s, %d x %d: median of %d runs (s), tables built in each run; "
                "time / time with the fixed palette\n\n",
                image.c_str(), photo->width, photo->height, runs);
    table(*photo, 1, " %.3f (%.2f) |");
    return 0;
}
