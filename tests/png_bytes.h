// PNG files assembled byte by byte, for streams no encoder would write:
// headers that promise more than the data holds, damaged chunks.
#pragma once

#include <cstdint>
#include <string>

namespace png_bytes {

const std::string kSignature = "\x89PNG\r\n\x1a\n";

// One chunk: length, type, data and the CRC over type and data.
std::string Chunk(const std::string& type, const std::string& data);

// An IHDR chunk (compression, filter method 0).
std::string Header(uint32_t width, uint32_t height, int depth, int colour_type, int interlace = 0);

std::string Deflate(const std::string& raw);

// Signature, IHDR, one IDAT holding `raw` (the scanlines, filter bytes
// included) deflated, IEND.
std::string Png(uint32_t width, uint32_t height, int depth, int colour_type, const std::string& raw);

// Offset of the first chunk of this type (its length field), or npos.
size_t FindChunk(const std::string& png, const std::string& type);

}  // namespace png_bytes
