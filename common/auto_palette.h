// A palette chosen from the picture, for ordered mixing: its colours' mixes
// should reach every colour of the picture, so the colours at the edges of
// the picture's gamut weigh more than the centres of its clusters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The picture's colours counted in 32 x 32 x 32 boxes of RGB; the order in
// which pixels are added never changes the result.
struct HistogramBox {
    uint64_t count = 0;
    uint64_t sum[3] = {0, 0, 0};  // of red, green and blue
    uint32_t lowest = 0;          // the smallest 0xRRGGBB in the box
    uint32_t highest = 0;         // and the largest: the same when it holds one colour
};

struct ColourHistogram {
    std::vector<HistogramBox> boxes = std::vector<HistogramBox>(size_t{1} << 15);
};

// Counts a block of pixels, red first, bytes_per_pixel 3 or 4. With
// skip_transparent, pixels of four bytes whose alpha is below 128 are left
// out; otherwise alpha plays no part.
void AddPixels(ColourHistogram* histogram, const uint8_t* pixels, size_t bytes_per_pixel, size_t stride,
               uint32_t width, uint32_t height, bool skip_transparent);

// At most n distinct colours (n from 2 to 256), 0xRRGGBB in ascending luma:
// the picture's own colours when it holds n or fewer, otherwise n colours
// whose mixes cover it. Never fewer than 2; the same histogram and n always
// give the same palette, on any number of threads (0: the shared default of
// work_threads.h).
std::vector<uint32_t> PaletteFromHistogram(const ColourHistogram& histogram, size_t n, unsigned threads = 0);
