// Coarser pixels, as pixel art is drawn: the picture averaged over n x n
// blocks before it is dithered, one pixel per block.
#pragma once

#include <cstddef>
#include <cstdint>

// The largest block side the programs' -s takes.
constexpr unsigned kMaxPixelSize = 64;

// The reduced picture's side: a block for every n pixels, and one more for
// the pixels left over.
constexpr uint32_t ReducedSide(uint32_t side, unsigned n) { return side / n + (side % n != 0); }

// Averages a width x height picture (bytes_per_pixel bytes a pixel, rows
// stride bytes apart) over blocks of n x n pixels, the last column and row
// of blocks over the pixels they have, into the reduced picture (rows
// out_stride bytes apart, ReducedSide(width, n) x ReducedSide(height, n)).
// Every byte of a pixel, alpha too, is the block's mean rounded half up:
// (sum + count / 2) / count. n from 1 to kMaxPixelSize.
void AverageBlocks(const uint8_t* pixels, size_t bytes_per_pixel, size_t stride, uint32_t width, uint32_t height,
                   unsigned n, uint8_t* out, size_t out_stride);
