// The decoders of the formats other than PNG, each over the whole file in
// memory, for image_decode.cpp. Each fills the picture and returns an empty
// string, or returns a one-line reason; "image too large ..." (TooLarge)
// when the picture is refused by its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "picture.h"

// Whether a picture of this size is taken, and the reason when it is not.
bool WithinLimits(uint64_t width, uint64_t height, uint64_t max_pixels);
std::string TooLarge(uint64_t width, uint64_t height, uint64_t max_pixels);

// The picture's memory, every pixel transparent black; false when it
// cannot be had.
bool AllocatePicture(Picture* picture, uint32_t width, uint32_t height);

std::string DecodeJpeg(const uint8_t* bytes, size_t size, uint64_t max_pixels, Picture* picture);
std::string DecodeWebp(const uint8_t* bytes, size_t size, uint64_t max_pixels, Picture* picture);
std::string DecodeGif(const uint8_t* bytes, size_t size, uint64_t max_pixels, Picture* picture);
std::string DecodeTiff(const uint8_t* bytes, size_t size, uint64_t max_pixels, Picture* picture);
std::string DecodeBmp(const uint8_t* bytes, size_t size, uint64_t max_pixels, Picture* picture);

// libtiff's own width and height of the file's first directory.
bool TiffSize(const uint8_t* bytes, size_t size, uint64_t* width, uint64_t* height);

// The memory a decoder cannot have.
extern const char* const kNoMemory;
