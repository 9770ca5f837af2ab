#include "row_loop.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include <omp.h>

#include "row_split.h"

void DitherRows(const PixelBlock& block, const Strategy& strategy, const Palette& palette, int threads) {
    // No more workers than rows; a block's result never depends on the split.
    const int workers = static_cast<int>(
        std::min<uint32_t>(block.height, static_cast<uint32_t>(threads > 0 ? threads : omp_get_max_threads())));
    // Exceptions cannot leave a parallel region: a worker records its own,
    // and it is raised again after the join.
    constexpr int kNone = 0, kNoMemory = 1, kOther = 2;
    int failure = kNone;
#pragma omp parallel num_threads(workers)
    {
        try {
            const RowBlock rows = RowBlockFor(block.height, omp_get_num_threads(), omp_get_thread_num());
            for (uint32_t y = rows.first; y < rows.first + rows.count; ++y) {
                const uint8_t* p = block.pixels + y * block.pixel_stride;
                uint8_t* out = block.indices + y * block.index_stride;
                for (uint32_t x = 0; x < block.width; ++x, p += block.bytes_per_pixel) {
                    // Alpha plays no part: only the colour channels are dithered.
                    const uint32_t colour = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
                    out[x] = static_cast<uint8_t>(
                        strategy.dither_pixel(colour, block.origin_x + x, block.origin_y + y, palette));
                }
            }
        } catch (const std::bad_alloc&) {
#pragma omp atomic write
            failure = kNoMemory;
        } catch (...) {
#pragma omp atomic write
            failure = kOther;
        }
    }
    if (failure == kNoMemory) throw std::bad_alloc();
    if (failure == kOther) throw std::runtime_error("a strategy failed while dithering");
}
