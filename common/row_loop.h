// The one row loop: every pixel of a block through a strategy, for the
// programs and for od_dither alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "palette.h"
#include "strategy.h"

// A block of an image: rows of pixels (red, green, blue and any further
// bytes, which are skipped), the place of its top-left pixel in the whole
// image, and where its indices go.
struct PixelBlock {
    const uint8_t* pixels;
    size_t bytes_per_pixel;
    size_t pixel_stride;
    uint32_t width, height;
    uint32_t origin_x, origin_y;
    uint8_t* indices;
    size_t index_stride;
};

// Dithers the block on `threads` workers (0: the OpenMP default); the result
// never depends on their number. Throws std::bad_alloc when a strategy finds
// no memory for its tables, after every worker has stopped.
void DitherRows(const PixelBlock& block, const Strategy& strategy, const Palette& palette, int threads);
