#include "image_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "auto_palette.h"
#include "image_decode.h"
#include "row_loop.h"
#include "write_file.h"

namespace {

}  // namespace

gdImagePtr LoadPng(const char* path, std::string* reason) {
    FILE* in = std::fopen(path, "rb");
    if (!in) {
        *reason = std::strerror(errno);
        return nullptr;
    }
    DecodedPng png = DecodeImageFile(in);
    std::fclose(in);
    *reason = png.reason;
    return png.image;
}

std::unique_ptr<Palette> PaletteOfImage(gdImagePtr image, size_t n) {
    const uint32_t width = gdImageSX(image), height = gdImageSY(image);
    ColourHistogram histogram;
    std::vector<uint8_t> row(size_t{width} * 3);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const int c = gdImageGetTrueColorPixel(image, x, y);
            row[3 * x] = gdTrueColorGetRed(c);
            row[3 * x + 1] = gdTrueColorGetGreen(c);
            row[3 * x + 2] = gdTrueColorGetBlue(c);
        }
        AddPixels(&histogram, row.data(), 3, row.size(), width, 1, false);
    }
    const std::vector<uint32_t> colours = PaletteFromHistogram(histogram, n);
    std::string reason;
    return MakePalette(colours.data(), colours.size(), &reason);
}

bool ConvertFile(const char* input_path, const char* output_path, const Palette& given, size_t auto_colours,
                 const Strategy& strategy, std::string* message) {
    SilenceLibgd();
    std::string reason;
    gdImagePtr source = LoadPng(input_path, &reason);
    if (!source) {
        *message = std::string(input_path) + ": " + reason;
        return false;
    }
    const std::unique_ptr<Palette> chosen = auto_colours ? PaletteOfImage(source, auto_colours) : nullptr;
    const Palette& palette = chosen ? *chosen : given;
    gdImagePtr output = DitherImage(source, palette, strategy);
    if (!output) {
        gdImageDestroy(source);
        *message = std::string(input_path) + ": image too large to allocate";
        return false;
    }

    // Encoding into memory first means a failed encode never touches the
    // output path, and the file is written in one piece afterwards.
    int size = 0;
    void* png = gdImagePngPtr(output, &size);
    bool written = false;
    if (!png) {
        reason = "could not encode the PNG image";
    } else {
        written = WriteAll(output_path, png, static_cast<size_t>(size), &reason);
        gdFree(png);
    }
    gdImageDestroy(output);
    gdImageDestroy(source);
    if (!written) *message = std::string(output_path) + ": " + reason;
    return written;
}
