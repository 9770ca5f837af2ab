// Reading the input PNG into a picture, row by row, with the size refused
// from the header before anything the size of the image is allocated.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "image_limits.h"
#include "picture.h"

struct DecodedPng {
    std::unique_ptr<Picture> image;  // null when the stream was not decoded
    bool too_large;       // refused from its header's width and height
    bool no_memory;
    int errno_value;      // the stream's own read failure, else 0
    std::string reason;   // one line, when image is null
};

// Every pixel as the PNG gives it, 16-bit samples by their high byte; grey
// and palette pixels through their table of colours, each palette entry
// with its tRNS alpha; a colour key (tRNS of grey or RGB) makes the pixels
// it names transparent; an eXIf chunk before the pixels turns the picture
// by its Orientation, as browsers do. Rows are decoded straight into the picture, with no
// second copy of the pixel data; images beyond the size limits are refused
// from the header.
DecodedPng DecodePng(FILE* in, uint64_t max_pixels = kMaxPixels);
