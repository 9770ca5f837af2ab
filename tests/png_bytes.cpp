#include "png_bytes.h"

#include <stdexcept>

#include <zlib.h>

namespace png_bytes {

static std::string BigEndian(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::string Chunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
    return BigEndian(static_cast<uint32_t>(data.size())) + body + BigEndian(static_cast<uint32_t>(crc));
}

std::string Header(uint32_t width, uint32_t height, int depth, int colour_type, int interlace) {
    std::string data = BigEndian(width) + BigEndian(height);
    data += {static_cast<char>(depth), static_cast<char>(colour_type), 0, 0, static_cast<char>(interlace)};
    return Chunk("IHDR", data);
}

std::string Deflate(const std::string& raw) {
    uLongf size = compressBound(raw.size());
    std::string out(size, '\0');
    if (compress(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(raw.data()),
                 raw.size()) != Z_OK)
        throw std::runtime_error("compress failed");
    out.resize(size);
    return out;
}

std::string Png(uint32_t width, uint32_t height, int depth, int colour_type, const std::string& raw) {
    return kSignature + Header(width, height, depth, colour_type) + Chunk("IDAT", Deflate(raw)) +
           Chunk("IEND", "");
}

size_t FindChunk(const std::string& png, const std::string& type) {
    for (size_t at = kSignature.size(); at + 8 <= png.size();) {
        const uint32_t length = static_cast<uint8_t>(png[at]) << 24 | static_cast<uint8_t>(png[at + 1]) << 16 |
                                static_cast<uint8_t>(png[at + 2]) << 8 | static_cast<uint8_t>(png[at + 3]);
        if (png.compare(at + 4, 4, type) == 0) return at;
        at += 12 + length;
    }
    return std::string::npos;
}

}  // namespace png_bytes
