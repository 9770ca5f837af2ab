// Whether a decoded picture reads as another decoder reads the same file,
// pixel for pixel.
#pragma once

#include <string>

#include "picture.h"
#include "png_reference.h"

// Against libpng's RGBA, all four bytes of every pixel; empty when they agree.
inline std::string PixelDifference(const Picture& picture, const ReferencePicture& reference) {
    if (picture.width != reference.width || picture.height != reference.height) return "sizes differ";
    for (uint32_t y = 0; y < reference.height; ++y)
        for (uint32_t x = 0; x < reference.width; ++x) {
            const uint8_t* theirs = &reference.rgba[(size_t{y} * reference.width + x) * 4];
            const uint8_t* ours = picture.Row(y) + 4 * x;
            for (int c = 0; c < 4; ++c)
                if (ours[c] != theirs[c])
                    return "pixel " + std::to_string(x) + "," + std::to_string(y) + " byte " + std::to_string(c) +
                           ": " + std::to_string(ours[c]) + " and libpng's " + std::to_string(theirs[c]);
        }
    return "";
}
