// Image files: the decoded input, and the whole job of a program on files.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ordered_dither.h"
#include "palette.h"
#include "row_loop.h"
#include "picture.h"
#include "strategy.h"

// Why a file job failed.
struct FileError {
    const char* path = nullptr;  // the file at fault, as the caller named it; null for none
    int errno_value = 0;         // of the failed system call; 0 when the content is at fault
    bool no_memory = false;
    bool cancelled = false;      // the options' progress callback asked to stop
    std::string message;         // one line, starting with the path where there is one
};

// The decoded picture of a file of any kind read, or null with a one-line
// reason (errno text, a damaged or oversized file) and, where error is
// given, all of it there with the path; no codec's own words reach stderr.
std::unique_ptr<Picture> LoadPicture(const char* path, std::string* reason, FileError* error = nullptr);

// The palette of at most n colours chosen from the picture's pixels; with
// transparency, from its pixels that stay opaque.
std::unique_ptr<Palette> PaletteOfImage(const Picture& picture, size_t n, bool transparency = false);

// The palette's index of every pixel of the picture, row by row, dithered
// on `threads` threads as DitherBlock takes them. With transparency the
// pixels below half alpha take the index palette.size(), an entry more,
// transparent; the palette must then have room for it (255 colours at
// most). False when memory runs out.
LoopStatus DitherPicture(const Picture& source, const Palette& palette, const Strategy& strategy, unsigned threads,
                         bool transparency, std::vector<uint8_t>* indices, Progress* progress = nullptr);

// The PNG of dithered indices: the palette's colours in order, and with
// transparency one entry more, transparent (tRNS).
bool EncodeDithered(const std::vector<uint8_t>& indices, uint32_t width, uint32_t height, const Palette& palette,
                    bool transparency, std::vector<uint8_t>* png, std::string* reason);

// The PNG of a decoded picture as ConvertFile writes it, with the options
// ConvertFile reads; the picture is freed once dithered. False with a
// one-line reason when memory runs out, or when the options' progress
// callback asked to stop (*cancelled then true).
bool ConvertPicture(std::unique_ptr<Picture> source, const Palette& palette, const Strategy& strategy,
                    const od_options& options, std::vector<uint8_t>* png, std::string* reason,
                    bool* cancelled = nullptr);

// The whole job of a program on files: decode ("-" is standard input),
// dither, encode, write safely,
// as `options` ask (whole, as the library's ReadOptions gives them): with
// auto_colours above 0 the palette is that many colours chosen from the
// picture, and palette is not read. False with the error naming the file at
// fault; nothing is written then.
bool ConvertFile(const char* input_path, const char* output_path, const Palette& palette, const Strategy& strategy,
                 const od_options& options, FileError* error);
