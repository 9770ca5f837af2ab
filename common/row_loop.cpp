#include "row_loop.h"

#include <omp.h>

#include "colour_model.h"
#include "row_split.h"

gdImagePtr DitherImage(gdImagePtr source, const Palette& palette, const Strategy& strategy) {
    const uint32_t width = gdImageSX(source);
    const uint32_t height = gdImageSY(source);
    gdImagePtr output = gdImageCreate(width, height);
    if (!output) return nullptr;
    for (unsigned i = 0; i < palette.size(); ++i) {
        const uint32_t c = palette.colours[i];
        gdImageColorAllocate(output, Red(c), Green(c), Blue(c));
    }

#pragma omp parallel
    {
        const RowBlock block = RowBlockFor(height, omp_get_num_threads(), omp_get_thread_num());
        for (uint32_t y = block.first; y < block.first + block.count; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                // Alpha plays no part: only the colour channels are dithered.
                uint32_t colour = gdImageGetTrueColorPixel(source, x, y) & 0xFFFFFF;
                gdImageSetPixel(output, x, y, strategy.dither_pixel(colour, x, y, palette));
            }
        }
    }
    return output;
}
