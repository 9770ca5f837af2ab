// Whether two libgd images, or one and libpng's reading, read alike through
// gdImageGetTrueColorPixel, the only way the dithering reads its source.
#pragma once

#include <string>

#include <gd.h>

#include "png_reference.h"

// Empty when a and b are the same kind (palette or truecolour) and size,
// with the same transparent entry, palette length and every pixel's
// truecolour value (alpha included); otherwise the first difference.
inline std::string ImageDifference(gdImagePtr a, gdImagePtr b) {
    if (gdImageTrueColor(a) != gdImageTrueColor(b)) return "palette and truecolour";
    if (gdImageSX(a) != gdImageSX(b) || gdImageSY(a) != gdImageSY(b)) return "sizes differ";
    if (gdImageGetTransparent(a) != gdImageGetTransparent(b))
        return "transparent " + std::to_string(gdImageGetTransparent(a)) + " and " +
               std::to_string(gdImageGetTransparent(b));
    if (!gdImageTrueColor(a) && gdImageColorsTotal(a) != gdImageColorsTotal(b))
        return "palette lengths " + std::to_string(gdImageColorsTotal(a)) + " and " +
               std::to_string(gdImageColorsTotal(b));
    for (int y = 0; y < gdImageSY(a); ++y)
        for (int x = 0; x < gdImageSX(a); ++x) {
            const int pa = gdImageGetTrueColorPixel(a, x, y), pb = gdImageGetTrueColorPixel(b, x, y);
            if (pa != pb)
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(pa) +
                       " and " + std::to_string(pb);
        }
    return "";
}

// The first pixel where the decoded image and libpng's RGBA differ, alpha
// on the image's 7-bit scale; empty when they agree.
inline std::string PixelDifference(gdImagePtr image, const ReferencePicture& reference) {
    if (static_cast<uint32_t>(gdImageSX(image)) != reference.width ||
        static_cast<uint32_t>(gdImageSY(image)) != reference.height)
        return "sizes differ";
    for (uint32_t y = 0; y < reference.height; ++y)
        for (uint32_t x = 0; x < reference.width; ++x) {
            const uint8_t* p = &reference.rgba[(size_t{y} * reference.width + x) * 4];
            const int theirs = gdTrueColorAlpha(p[0], p[1], p[2], gdAlphaMax - (p[3] >> 1));
            const int ours = gdImageGetTrueColorPixel(image, static_cast<int>(x), static_cast<int>(y));
            if (ours != theirs)
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(ours) +
                       " and libpng's " + std::to_string(theirs);
        }
    return "";
}
