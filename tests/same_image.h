// Whether two libgd images read alike through gdImageGetTrueColorPixel, the
// only way the dithering reads its source.
#pragma once

#include <string>

#include <gd.h>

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
