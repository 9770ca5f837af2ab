// The driver every converter shares: command line, PNG in and out, the
// per-entry setup pass and the parallel row loop. Strategies never see images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <gd.h>

// The hooks a program hands to the driver. DitherPixel devises the pixel's
// plan from its colour and applies the program's selection rule, reading the
// threshold in the program's own form; x and y are there for rules that need
// more than the threshold.
struct Strategy {
    void (*setup)(unsigned palette_index);  // null when the program has none
    unsigned (*dither_pixel)(uint32_t colour, unsigned x, unsigned y);
};

// A palette image of the source's size holding the 16 palette colours in
// table order, every pixel dithered; runs the setup hook once per entry.
// Null only when libgd cannot allocate the image.
gdImagePtr DitherImage(gdImagePtr source, const Strategy& strategy);

// The decoded image, or null with a one-line reason (errno text, a damaged
// or oversized PNG); libpng's own warnings never reach stderr.
gdImagePtr LoadPng(const char* path, std::string* reason);

// Writes the whole encoded image, or leaves no truncated PNG behind.
bool WriteAll(const char* path, const void* data, size_t size, std::string* reason);

// The whole program: `name INPUT.png OUTPUT.png`. Returns the exit status.
int RunDriver(int argc, char** argv, const char* own_name, const Strategy& strategy);
