// Image files: the decoded input, the dithered palette image, and the whole
// job of a program on files. Nothing here knows a strategy: the dithering
// comes in as a step, a program's own strategy or the library's od_dither.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <memory>
#include <string>

#include <gd.h>

#include "palette.h"
#include "row_loop.h"
#include "strategy.h"

// Why a file job failed.
struct FileError {
    const char* path = nullptr;  // the file at fault, as the caller named it; null for none
    int errno_value = 0;         // of the failed system call; 0 when the content is at fault
    bool no_memory = false;
    int step_code = 0;           // the dithering step's own failure, passed on
    std::string message;         // one line, starting with the path where there is one
};

// Dithers a block of rows of RGBA8 pixels (origin_x 0) into their indices.
// Returns 0, or the step's own negative code with a one-line reason.
struct DitherStep {
    int (*run)(const void* context, const PixelBlock& rows, std::string* reason);
    const void* context;
};

// The step of a program: its own strategy through the row loop.
struct StrategyOnPalette {
    const Strategy* strategy;
    const Palette* palette;
};
inline int RunStrategy(const void* context, const PixelBlock& rows, std::string* reason) {
    const auto& on = *static_cast<const StrategyOnPalette*>(context);
    try {
        DitherRows(rows, *on.strategy, *on.palette, 0);
        return 0;
    } catch (const std::bad_alloc&) {
        *reason = "out of memory";
        return -1;
    }
}
inline DitherStep StrategyStep(const StrategyOnPalette& on) { return {RunStrategy, &on}; }

// The decoded image, or null with a one-line reason (errno text, a damaged
// or oversized PNG) and, where error is given, all of it there with the
// path; libpng's own warnings never reach stderr.
gdImagePtr LoadPng(const char* path, std::string* reason, FileError* error = nullptr);

// A palette image of the source's size holding the colours in order, every
// pixel dithered by the step; null with the reason (error->path unset).
gdImagePtr DitherDecoded(gdImagePtr source, const uint32_t* colours, size_t count, DitherStep step,
                         FileError* error);

// The palette of at most n colours chosen from the image's pixels.
std::unique_ptr<Palette> PaletteOfImage(gdImagePtr image, size_t n);

// Dithers the decoded source by the step and writes the palette PNG of the
// colours to output_path, safely. False with the error naming the file.
bool WriteDithered(gdImagePtr source, const uint32_t* colours, size_t count, DitherStep step,
                   const char* output_path, FileError* error);

// The whole job of a program on files: decode, dither, encode, write safely.
// With auto_colours above 0 the palette is that many colours chosen from the
// picture, and `given` is not read. False with the error naming the file at
// fault.
bool ConvertFile(const char* input_path, const char* output_path, const Palette& given, size_t auto_colours,
                 const Strategy& strategy, FileError* error);
