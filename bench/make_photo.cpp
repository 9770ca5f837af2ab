// Writes a photo-like truecolour PNG for the memory benchmark: smooth
// gradients plus grain, so that it compresses like a photograph and not
// like a flat test card. `make_photo WIDTH HEIGHT OUTPUT.png`
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <gd.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "Usage: %s WIDTH HEIGHT OUTPUT.png\n", argv[0]);
        return 1;
    }
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    gdImagePtr image = gdImageCreateTrueColor(width, height);
    if (!image) {
        std::fprintf(stderr, "%s: cannot allocate %d x %d\n", argv[0], width, height);
        return 1;
    }
    uint32_t seed = 12345;  // a fixed seed: the same file every time
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = static_cast<int>(seed >> 28) - 8;
            auto channel = [grain](long v) {
                v += grain;
                return static_cast<int>(v < 0 ? 0 : v > 255 ? 255 : v);
            };
            const long r = 255L * x / width, g = 255L * y / height, b = 255L * (x + y) / (width + height);
            gdImageSetPixel(image, x, y, gdTrueColor(channel(r), channel(g), channel(255 - b)));
        }
    }
    FILE* out = std::fopen(argv[3], "wb");
    if (!out) {
        std::perror(argv[3]);
        return 1;
    }
    gdImagePng(image, out);
    const bool ok = std::fclose(out) == 0;
    gdImageDestroy(image);
    return ok ? 0 : 1;
}
