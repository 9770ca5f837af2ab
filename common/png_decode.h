// Reading the input PNG into a libgd image, row by row, with the size
// refused from the header before anything the size of the image is allocated.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <gd.h>

// The largest input taken: 2^28 pixels (256 megapixels, about 1.3 GB of
// working memory for a truecolour source) and, as libgd's own decoder
// allows, at most 1,000,000 pixels a side.
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;
constexpr uint32_t kMaxSide = 1000000;

struct DecodedPng {
    gdImagePtr image;     // null when the stream was not decoded
    bool too_large;       // refused from its header's width and height
    std::string reason;   // one line, when image is null
};

// The image gdImageCreateFromPng gives for the same bytes, the same kind
// (palette or truecolour), palette, transparent entry and every pixel, and
// null for the same streams, except that images beyond the size limits are
// refused. Unlike libgd it needs no second copy of the pixel data: rows are
// decoded straight into the image.
DecodedPng DecodePng(FILE* in, uint64_t max_pixels = kMaxPixels);
