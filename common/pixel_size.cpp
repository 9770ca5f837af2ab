#include "pixel_size.h"

#include <algorithm>
#include <vector>

void AverageBlocks(const uint8_t* pixels, size_t bytes_per_pixel, size_t stride, uint32_t width, uint32_t height,
                   unsigned n, uint8_t* out, size_t out_stride) {
    const uint32_t across = ReducedSide(width, n), down = ReducedSide(height, n);
    // A block's sum is at most 64 * 64 * 255: 32 bits hold it.
    std::vector<uint32_t> sums(size_t{across} * bytes_per_pixel);
    for (uint32_t by = 0; by < down; ++by) {
        std::fill(sums.begin(), sums.end(), 0u);
        const uint32_t top = by * n, rows = std::min(n, height - top);
        for (uint32_t y = top; y < top + rows; ++y) {
            const uint8_t* p = pixels + y * stride;
            for (uint32_t x = 0; x < width; ++x) {
                uint32_t* sum = &sums[size_t{x / n} * bytes_per_pixel];
                for (size_t c = 0; c < bytes_per_pixel; ++c) sum[c] += *p++;
            }
        }
        uint8_t* row = out + by * out_stride;
        for (uint32_t bx = 0; bx < across; ++bx) {
            const uint32_t count = std::min(n, width - bx * n) * rows;
            for (size_t c = 0; c < bytes_per_pixel; ++c) {
                const size_t at = size_t{bx} * bytes_per_pixel + c;
                row[at] = static_cast<uint8_t>((sums[at] + count / 2) / count);
            }
        }
    }
}
