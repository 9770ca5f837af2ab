// Input images of every kind read, told by their first bytes: PNG through
// the project's own decoder, JPEG through libjpeg, WebP through libwebp (the
// first frame of an animation), GIF through giflib (the first frame, placed
// on the logical screen), TIFF through libtiff and BMP by the project's own
// reader. Each one's width and height are refused beyond the limits before
// anything the size of the image is allocated. Every codec library reports
// to the one call alone: no handler, locale or other state of the process
// is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "image_limits.h"
#include "picture.h"
#include "png_decode.h"

enum class ImageKind { kPng, kJpeg, kWebp, kGif, kTiff, kBmp, kUnknown };

// How many first bytes tell every kind apart.
constexpr size_t kSniffBytes = 12;

// The kind of the file that starts with these bytes (n may be short).
ImageKind SniffImage(const uint8_t* bytes, size_t n);

// What the message for a file of no kind read says: "not a " + this + " file".
extern const char* const kKindsRead;

// "PNG", "JPEG", ...
const char* KindName(ImageKind kind);

// The picture's width and height as its header gives them, from the
// file's first bytes (the whole file for a TIFF, whose first directory may
// be anywhere; libtiff itself reads it). found is false when the bytes hold
// no size: too few of them, or a damaged header.
struct ImageSize {
    bool found;
    uint64_t width, height;
};
ImageSize ImageSizeOfBytes(ImageKind kind, const uint8_t* bytes, size_t n);

// A whole file of a known kind, in memory: its decoded picture, or null
// with a one-line reason (too large, damaged or cut short).
DecodedPng DecodeImageBytes(ImageKind kind, const uint8_t* bytes, size_t size, uint64_t max_pixels = kMaxPixels);

// An input file of any kind read: a PNG streamed through DecodePng, the
// others read whole; null with a one-line reason, "not a PNG, JPEG, WebP,
// GIF, TIFF or BMP file" for a file of no kind read.
DecodedPng DecodeImageFile(FILE* in, uint64_t max_pixels = kMaxPixels);
