// Whether a decoded picture reads as libgd reads the same file, pixel for
// pixel through gdImageGetTrueColorPixel: colour exactly, and alpha on
// libgd's 7-bit scale (127 transparent), to which it rounds every 8-bit
// alpha down.
#pragma once

#include <string>

#include <gd.h>

#include "picture.h"

// Empty when the sizes and every pixel agree; otherwise the first difference.
inline std::string ImageDifference(const Picture& a, gdImagePtr b) {
    if (static_cast<int>(a.width) != gdImageSX(b) || static_cast<int>(a.height) != gdImageSY(b))
        return "sizes differ";
    for (uint32_t y = 0; y < a.height; ++y)
        for (uint32_t x = 0; x < a.width; ++x) {
            const uint8_t* p = a.Row(y) + 4 * x;
            const int pa = gdTrueColorAlpha(p[0], p[1], p[2], gdAlphaMax - (p[3] >> 1));
            const int pb = gdImageGetTrueColorPixel(b, static_cast<int>(x), static_cast<int>(y));
            if (pa != pb)
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(pa) +
                       " and " + std::to_string(pb);
        }
    return "";
}
