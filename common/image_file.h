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

// The whole job of a program on files: decode, dither, encode, write safely.
// With auto_colours above 0 the palette is that many colours chosen from the
// picture, and palette is not read. False with a one-line message naming the
// file at fault.
bool ConvertFile(const char* input_path, const char* output_path, const Palette& palette,
                 size_t auto_colours, const Strategy& strategy, std::string* message);
