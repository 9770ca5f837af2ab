// Draws the gallery's derived pictures: the palette swatch and enlarged crops.
// libgd writes no timestamp or other varying chunk into a PNG, so the same
// input always gives the same bytes and the gallery can be regenerated
// without churn.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gd.h>
#include <gdfontg.h>
#include <gdfonts.h>

#include "colour_model.h"
#include "driver.h"
#include "palette_file.h"

namespace {

const char* const kUsage =
    "Usage: gallery_tool swatch [PALETTE] OUTPUT.png\n"
    "       gallery_tool enlarge INPUT.png X Y WIDTH HEIGHT FACTOR OUTPUT.png\n";

bool Save(gdImagePtr image, const char* path) {
    int size = 0;
    void* png = gdImagePngPtr(image, &size);
    std::string reason = "could not encode the PNG image";
    const bool ok = png && WriteAll(path, png, static_cast<size_t>(size), &reason);
    if (!ok) std::fprintf(stderr, "gallery_tool: %s: %s\n", path, reason.c_str());
    gdFree(png);
    return ok;
}

// Rows of eight cells, each filled with one palette entry and labelled with
// its index and value. The labels are drawn in the darkest or lightest
// entry, so the swatch holds the palette's colours and nothing else.
int Swatch(const Palette& palette, const char* path) {
    const int cell_w = 80, cell_h = 56, columns = 8;
    const int count = static_cast<int>(palette.size());
    gdImagePtr image = gdImageCreate(cell_w * columns, cell_h * ((count + columns - 1) / columns));
    for (uint32_t c : palette.colours) gdImageColorAllocate(image, Red(c), Green(c), Blue(c));
    const int darkest = static_cast<int>(palette.luma_order.front());
    const int lightest = static_cast<int>(palette.luma_order.back());
    for (int i = 0; i < count; ++i) {
        const int x = (i % columns) * cell_w, y = (i / columns) * cell_h;
        gdImageFilledRectangle(image, x, y, x + cell_w - 1, y + cell_h - 1, i);
        // Half of the largest luma, 255 * 1000, splits dark cells from light ones.
        const int ink = palette.luma[i] < 127500 ? lightest : darkest;
        char label[16];
        std::snprintf(label, sizeof label, "%d", i);
        gdImageString(image, gdFontGetGiant(), x + 6, y + 5, reinterpret_cast<unsigned char*>(label), ink);
        std::snprintf(label, sizeof label, "#%06X", static_cast<unsigned>(palette.colours[i]));
        gdImageString(image, gdFontGetSmall(), x + 6, y + cell_h - 18, reinterpret_cast<unsigned char*>(label), ink);
    }
    const bool ok = Save(image, path);
    gdImageDestroy(image);
    return ok ? 0 : 1;
}

// The swatch of the fixed palette, or of the one -p would take.
int Swatch(const char* palette_argument, const char* path) {
    if (!palette_argument) return Swatch(DefaultPalette(), path);
    std::string reason;
    auto palette = PaletteFromArgument(palette_argument, &reason);
    if (!palette) {
        std::fprintf(stderr, "gallery_tool: %s\n", reason.c_str());
        return 1;
    }
    return Swatch(*palette, path);
}

bool ParseCount(const char* text, int* value) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < 0 || v > 100000) return false;
    *value = static_cast<int>(v);
    return true;
}

// Nearest-neighbour enlargement of a crop, each source pixel becoming a
// FACTOR x FACTOR block. A palette image stays a palette image with the same
// palette, so an enlarged dither shows exactly its palette indices.
int Enlarge(char** args) {
    const char* in_path = args[0];
    const char* out_path = args[6];
    int x0, y0, w, h, factor;
    if (!ParseCount(args[1], &x0) || !ParseCount(args[2], &y0) || !ParseCount(args[3], &w) ||
        !ParseCount(args[4], &h) || !ParseCount(args[5], &factor) || w == 0 || h == 0 || factor == 0) {
        std::fputs(kUsage, stderr);
        return 1;
    }
    FILE* in = std::fopen(in_path, "rb");
    gdImagePtr source = in ? gdImageCreateFromPng(in) : nullptr;
    const int read_errno = errno;
    if (in) std::fclose(in);
    if (!source) {
        std::fprintf(stderr, "gallery_tool: %s: %s\n", in_path, in ? "not a readable PNG file" : std::strerror(read_errno));
        return 1;
    }
    if (x0 + w > gdImageSX(source) || y0 + h > gdImageSY(source)) {
        std::fprintf(stderr, "gallery_tool: %s: crop lies outside the %dx%d image\n", in_path,
                     gdImageSX(source), gdImageSY(source));
        gdImageDestroy(source);
        return 1;
    }
    const bool truecolour = gdImageTrueColor(source);
    gdImagePtr output = truecolour ? gdImageCreateTrueColor(w * factor, h * factor)
                                   : gdImageCreate(w * factor, h * factor);
    if (!truecolour) {
        for (int i = 0; i < gdImageColorsTotal(source); ++i)
            gdImageColorAllocate(output, gdImageRed(source, i), gdImageGreen(source, i), gdImageBlue(source, i));
    }
    for (int y = 0; y < h * factor; ++y)
        for (int x = 0; x < w * factor; ++x)
            gdImageSetPixel(output, x, y, gdImageGetPixel(source, x0 + x / factor, y0 + y / factor));
    const bool ok = Save(output, out_path);
    gdImageDestroy(output);
    gdImageDestroy(source);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "swatch") return Swatch(nullptr, argv[2]);
    if (argc == 4 && std::string(argv[1]) == "swatch") return Swatch(argv[2], argv[3]);
    if (argc == 9 && std::string(argv[1]) == "enlarge") return Enlarge(argv + 2);
    std::fputs(kUsage, stderr);
    return 1;
}
