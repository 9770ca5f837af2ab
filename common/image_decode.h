// Input images other than PNG, through libgd's decoders: JPEG, WebP, GIF
// (its first frame), TIFF and BMP, told by their first bytes. Each one's
// width and height are read from its header and refused beyond the limits
// before libgd allocates anything the size of the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <gd.h>

#include "image_limits.h"
#include "png_decode.h"

enum class ImageKind { kPng, kJpeg, kWebp, kGif, kTiff, kBmp, kUnknown };

// How many first bytes tell every kind apart.
constexpr size_t kSniffBytes = 12;

// The kind of the file that starts with these bytes (n may be short).
ImageKind SniffImage(const uint8_t* bytes, size_t n);

// Keeps libgd's own messages off stderr, for good: the programs print one
// line of their own.
void SilenceLibgd();

// What the message for a file of no kind read says: "not a " + this + " file".
extern const char* const kKindsRead;

// The picture's width and height as its header gives them, from the
// file's first bytes (the whole file for a TIFF, whose first directory may
// be anywhere; libtiff itself reads it). found is false when the bytes hold
// no size: too few of them, or a damaged header.
struct ImageSize {
    bool found;
    uint64_t width, height;
};
ImageSize ImageSizeOfBytes(ImageKind kind, const uint8_t* bytes, size_t n);

// A whole file of a kind other than kPng: its decoded image, or null with a
// one-line reason (too large, damaged or cut short).
struct DecodedImage {
    gdImagePtr image;
    std::string reason;
};
DecodedImage DecodeImageBytes(ImageKind kind, const uint8_t* bytes, size_t size,
                              uint64_t max_pixels = kMaxPixels);

// An input file of any kind read: a PNG through DecodePng, as before, and
// the others through libgd, whole; null with a one-line reason, "not a PNG,
// JPEG, WebP, GIF, TIFF or BMP file" for a file of no kind read.
DecodedPng DecodeImageFile(FILE* in, uint64_t max_pixels = kMaxPixels);
