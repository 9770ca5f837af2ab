#include "png_encode.h"

#include <algorithm>
#include <new>

namespace {

int Depth(size_t colours) { return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8; }

// The CRC-32 of PNG chunks (ISO 3309), a table of the 256 bytes' remainders.
struct CrcTable {
    uint32_t entry[256];
    constexpr CrcTable() : entry() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entry[n] = c;
        }
    }
};
constexpr CrcTable kCrc;

void Put32(std::vector<uint8_t>* out, uint32_t v) {
    const uint8_t bytes[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out->insert(out->end(), bytes, bytes + 4);
}

void Chunk(std::vector<uint8_t>* out, const char* type, const uint8_t* data, size_t size) {
    Put32(out, static_cast<uint32_t>(size));
    const size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data, data + size);
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = start; i < out->size(); ++i) crc = kCrc.entry[(crc ^ (*out)[i]) & 0xFF] ^ (crc >> 8);
    Put32(out, crc ^ 0xFFFFFFFFu);
}

}  // namespace

bool PngScanlines(const PaletteImage& image, std::vector<uint8_t>* raw) {
    const int depth = Depth(image.colour_count);
    const size_t row_bytes = (size_t{image.width} * depth + 7) / 8;
    try {
        raw->assign((row_bytes + 1) * image.height, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (uint32_t y = 0; y < image.height; ++y) {
        uint8_t* out = raw->data() + (row_bytes + 1) * y + 1;
        const uint8_t* in = image.indices + size_t{y} * image.width;
        if (depth == 8) {
            std::copy(in, in + image.width, out);
            continue;
        }
        const int per_byte = 8 / depth;
        for (uint32_t x = 0; x < image.width; ++x)
            out[x / per_byte] |= static_cast<uint8_t>(in[x] << (8 - depth * (1 + x % per_byte)));
    }
    return true;
}

bool PngFile(const PaletteImage& image, const std::vector<uint8_t>& stream, std::vector<uint8_t>* png) {
    try {
        png->clear();
        png->reserve(stream.size() + 64 + 4 * image.colour_count + 12 * (stream.size() / kIdatBytes + 1));
        static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        png->insert(png->end(), kSignature, kSignature + 8);
        std::vector<uint8_t> header;
        Put32(&header, image.width);
        Put32(&header, image.height);
        // Depth, colour type 3 (palette), compression, filter method, no interlace.
        const uint8_t rest[5] = {static_cast<uint8_t>(Depth(image.colour_count)), 3, 0, 0, 0};
        header.insert(header.end(), rest, rest + 5);
        Chunk(png, "IHDR", header.data(), header.size());
        std::vector<uint8_t> palette;
        for (size_t i = 0; i < image.colour_count; ++i) {
            const uint32_t c = image.colours[i];
            palette.push_back(uint8_t(c >> 16));
            palette.push_back(uint8_t(c >> 8));
            palette.push_back(uint8_t(c));
        }
        Chunk(png, "PLTE", palette.data(), palette.size());
        // Entries after the transparent one are opaque, which tRNS says by ending.
        if (image.transparent >= 0) {
            std::vector<uint8_t> alpha(static_cast<size_t>(image.transparent) + 1, 255);
            alpha.back() = 0;
            Chunk(png, "tRNS", alpha.data(), alpha.size());
        }
        for (size_t at = 0; at < stream.size(); at += kIdatBytes)
            Chunk(png, "IDAT", stream.data() + at, std::min(kIdatBytes, stream.size() - at));
        Chunk(png, "IEND", nullptr, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool EncodePalettePng(const PaletteImage& image, std::vector<uint8_t>* png, std::string* reason) {
    std::vector<uint8_t> raw, stream;
    const bool done = PngScanlines(image, &raw) && DeflateZlib(raw.data(), raw.size(), &stream) &&
                      (std::vector<uint8_t>().swap(raw), PngFile(image, stream, png));
    if (!done) *reason = "not enough memory to encode the PNG image";
    return done;
}
