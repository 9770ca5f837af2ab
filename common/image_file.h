// Image files: the decoded input, and the whole job of a program on files.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <gd.h>

#include "ordered_dither.h"
#include "palette.h"
#include "strategy.h"

// Why a file job failed.
struct FileError {
    const char* path = nullptr;  // the file at fault, as the caller named it; null for none
    int errno_value = 0;         // of the failed system call; 0 when the content is at fault
    bool no_memory = false;
    std::string message;         // one line, starting with the path where there is one
};

// The decoded image, or null with a one-line reason (errno text, a damaged
// or oversized PNG) and, where error is given, all of it there with the
// path; libpng's own warnings never reach stderr.
gdImagePtr LoadPng(const char* path, std::string* reason, FileError* error = nullptr);

// The palette of at most n colours chosen from the image's pixels; with
// transparency, from its pixels that stay opaque.
std::unique_ptr<Palette> PaletteOfImage(gdImagePtr image, size_t n, bool transparency = false);

// A palette image of the source's size holding the palette's colours in
// order, every pixel dithered on `threads` threads as DitherBlock takes
// them. With transparency the palette has one entry more, transparent, which
// the pixels below half alpha take; the palette must then have room for it
// (255 colours at most). Null when memory runs out.
gdImagePtr DitherImage(gdImagePtr source, const Palette& palette, const Strategy& strategy,
                       unsigned threads = 0, bool transparency = false);

// The whole job of a program on files: decode, dither, encode, write safely,
// as `options` ask (whole, as the library's ReadOptions gives them): with
// auto_colours above 0 the palette is that many colours chosen from the
// picture, and palette is not read. False with the error naming the file at
// fault; nothing is written then. libgd's error handler is the caller's:
// a program silences it, the library leaves it alone, but for the decoders
// of the formats other than PNG (SilenceLibgd).
bool ConvertFile(const char* input_path, const char* output_path, const Palette& palette, const Strategy& strategy,
                 const od_options& options, FileError* error);
