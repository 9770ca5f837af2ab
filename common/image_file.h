// Image files: the decoded input, and the whole job of a program on files.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <gd.h>

#include "palette.h"
#include "strategy.h"

// The decoded image, or null with a one-line reason (errno text, a damaged
// or oversized PNG); libpng's own warnings never reach stderr.
gdImagePtr LoadPng(const char* path, std::string* reason);

// The palette of at most n colours chosen from the image's pixels.
std::unique_ptr<Palette> PaletteOfImage(gdImagePtr image, size_t n);

// A palette image of the source's size holding the palette's colours in
// order, every pixel dithered on `threads` threads as DitherBlock takes
// them. Null when memory runs out.
gdImagePtr DitherImage(gdImagePtr source, const Palette& palette, const Strategy& strategy,
                       unsigned threads = 0);

// The whole job of a program on files: decode, dither, encode, write safely.
// With auto_colours above 0 the palette is that many colours chosen from the
// picture, and palette is not read. False with a one-line message naming the
// file at fault; nothing is written then.
bool ConvertFile(const char* input_path, const char* output_path, const Palette& palette,
                 size_t auto_colours, const Strategy& strategy, unsigned threads, std::string* message);
