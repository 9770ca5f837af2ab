// A decoded picture: what every input format becomes before dithering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Rows top to bottom, four bytes a pixel (red, green, blue, alpha, 255
// opaque), no padding: the form od_dither reads as OD_RGBA8.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;

    uint8_t* Row(uint32_t y) { return rgba.data() + size_t{y} * width * 4; }
    const uint8_t* Row(uint32_t y) const { return rgba.data() + size_t{y} * width * 4; }
};
