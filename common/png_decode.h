// Reading the input PNG into a libgd image, row by row, with the size
// refused from the header before anything the size of the image is allocated.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <gd.h>

#include "image_limits.h"

struct DecodedPng {
    gdImagePtr image;     // null when the stream was not decoded
    bool too_large;       // refused from its header's width and height
    bool no_memory;
    int errno_value;      // the stream's own read failure, else 0
    std::string reason;   // one line, when image is null
};

// The image gdImageCreateFromPng gives for the same bytes, the same kind
// (palette or truecolour), palette, transparent entry and every pixel, and
// null for the same streams, except that images beyond the size limits are
// refused. Unlike libgd it needs no second copy of the pixel data: rows are
// decoded straight into the image.
DecodedPng DecodePng(FILE* in, uint64_t max_pixels = kMaxPixels);
