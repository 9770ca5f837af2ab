// BMP, read here: the Windows headers (INFO to V5) and OS/2's first one;
// 1, 2, 4 and 8 bits of palette index, raw or run-length coded (RLE8,
// RLE4); 16 and 32 bits through bit fields; 24 bits.
#include <algorithm>
#include <cstring>

#include "format_decoders.h"

namespace {

uint32_t Le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

enum Compression { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

// One channel of a bit-field pixel: where it sits and how wide it is.
struct Field {
    uint32_t mask;
    int shift;
    int bits;
};

Field MakeField(uint32_t mask) {
    Field field{mask, 0, 0};
    if (!mask) return field;
    while (!(mask >> field.shift & 1)) ++field.shift;
    for (uint32_t rest = mask >> field.shift; rest & 1; rest >>= 1) ++field.bits;
    return field;
}

// The channel narrowed or widened to eight bits, a narrow one by repeating
// its bits (5-bit 3 is 24, 31 is 255), as viewers widen it.
uint8_t Channel(const Field& field, uint32_t pixel) {
    if (field.bits == 0) return 0;
    const uint32_t value = (pixel & field.mask) >> field.shift;
    if (field.bits >= 8) return static_cast<uint8_t>(value >> (field.bits - 8));
    uint32_t wide = 0;
    for (int at = 8 - field.bits; at > -field.bits; at -= field.bits) wide |= at >= 0 ? value << at : value >> -at;
    return static_cast<uint8_t>(wide);
}

struct Header {
    uint32_t offset;       // of the pixel data
    uint32_t header_size;
    int64_t width, height;
    bool top_down;
    uint32_t depth;
    uint32_t compression;
    Field red, green, blue, alpha;
    uint8_t palette[256][4];
};

std::string Damaged(const std::string& why) { return "damaged BMP file (" + why + ")"; }

std::string ReadHeader(const uint8_t* b, size_t n, Header* h) {
    if (n < 26) return "truncated BMP file";
    h->offset = Le32(b + 10);
    h->header_size = Le32(b + 14);
    const bool core = h->header_size == 12;
    if (!core && (h->header_size < 40 || h->header_size > 124 || h->header_size == 64))
        return "unsupported BMP file (a header of " + std::to_string(h->header_size) + " bytes)";
    if (14 + size_t{h->header_size} > n) return "truncated BMP file";
    if (core) {
        h->width = Le16(b + 18);
        h->height = Le16(b + 20);
        h->depth = Le16(b + 24);
        h->compression = kRgb;
    } else {
        h->width = static_cast<int32_t>(Le32(b + 18));
        h->height = static_cast<int32_t>(Le32(b + 22));
        h->depth = Le16(b + 28);
        h->compression = Le32(b + 30);
    }
    h->top_down = h->height < 0;
    if (h->top_down) h->height = -h->height;
    if (h->width <= 0 || h->height <= 0)
        return Damaged("an image of " + std::to_string(h->width) + " x " + std::to_string(h->height) + " pixels");
    const uint32_t d = h->depth, c = h->compression;
    const bool indexed = d == 1 || d == 2 || d == 4 || d == 8;
    const bool known = (c == kRgb && (indexed || d == 16 || d == 24 || d == 32)) || (c == kRle8 && d == 8) ||
                       (c == kRle4 && d == 4) || ((c == kBitFields || c == kAlphaBitFields) && (d == 16 || d == 32));
    if (!known)
        return "unsupported BMP file (" + std::to_string(d) + " bits a pixel, compression " + std::to_string(c) + ")";
    if ((c == kRle8 || c == kRle4) && h->top_down) return Damaged("a top-down run-length image");

    // Bit fields sit in the header from its 52-byte form on, else just after it.
    size_t palette_at = 14 + size_t{h->header_size};
    if (c == kBitFields || c == kAlphaBitFields) {
        const size_t masks = 54, count = c == kAlphaBitFields ? 4 : 3;
        if (h->header_size < 52) palette_at += 4 * count;
        if (masks + 4 * count > n) return "truncated BMP file";
        h->red = MakeField(Le32(b + masks));
        h->green = MakeField(Le32(b + masks + 4));
        h->blue = MakeField(Le32(b + masks + 8));
        const bool has_alpha = c == kAlphaBitFields || h->header_size >= 56;
        h->alpha = MakeField(has_alpha && masks + 16 <= n ? Le32(b + masks + 12) : 0);
    } else if (d == 16) {
        h->red = MakeField(0x7C00), h->green = MakeField(0x03E0), h->blue = MakeField(0x001F), h->alpha = MakeField(0);
    } else {
        // 24 and 32 bits: blue, green, red and, at 32, a byte unused.
        h->red = MakeField(0xFF0000), h->green = MakeField(0xFF00), h->blue = MakeField(0xFF), h->alpha = MakeField(0);
    }

    // The colour table: indices past it are opaque black.
    std::memset(h->palette, 0, sizeof h->palette);
    for (auto& entry : h->palette) entry[3] = 255;
    if (indexed) {
        const uint32_t most = uint32_t{1} << d;
        const uint32_t used = core ? 0 : Le32(b + 46);
        const size_t entry = core ? 3 : 4;
        // The table ends where the pixels begin, whatever its header says.
        const uint64_t room = h->offset > palette_at ? (h->offset - palette_at) / entry : most;
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(used && used < most ? used : most, room));
        for (uint32_t i = 0; i < count; ++i) {
            const size_t at = palette_at + entry * i;
            if (at + 3 > n) return "truncated BMP file";
            h->palette[i][0] = b[at + 2];
            h->palette[i][1] = b[at + 1];
            h->palette[i][2] = b[at];
        }
    }
    if (h->offset > n) return "truncated BMP file";
    return {};
}

// Raw rows, bottom-up unless the height was negative, each padded to four bytes.
std::string ReadRaw(const uint8_t* b, size_t n, const Header& h, Picture* picture) {
    const uint32_t width = picture->width, height = picture->height, d = h.depth;
    const uint64_t stride = (uint64_t{width} * d + 31) / 32 * 4;
    if (h.offset + stride * height > n) return "truncated BMP file";
    bool any_alpha = false;
    for (uint32_t row = 0; row < height; ++row) {
        const uint8_t* in = b + h.offset + stride * row;
        uint8_t* out = picture->Row(h.top_down ? row : height - 1 - row);
        for (uint32_t x = 0; x < width; ++x, out += 4) {
            if (d <= 8) {
                const uint32_t bit = x * d;
                const uint32_t index = (in[bit / 8] >> (8 - d - bit % 8)) & ((1u << d) - 1);
                std::memcpy(out, h.palette[index], 4);
                continue;
            }
            const uint8_t* p = in + size_t{x} * (d / 8);
            const uint32_t pixel = d == 16 ? Le16(p) : d == 24 ? (Le16(p) | uint32_t{p[2]} << 16) : Le32(p);
            out[0] = Channel(h.red, pixel);
            out[1] = Channel(h.green, pixel);
            out[2] = Channel(h.blue, pixel);
            out[3] = h.alpha.mask ? Channel(h.alpha, pixel) : 255;
            any_alpha |= out[3] != 0;
        }
    }
    // An alpha field that is zero everywhere was never filled in: the
    // picture is opaque, as viewers show it.
    if (h.alpha.mask && !any_alpha)
        for (size_t i = 3; i < picture->rgba.size(); i += 4) picture->rgba[i] = 255;
    return {};
}

// Run-length rows, from the bottom. Pixels the runs never reach (skipped
// by a move, or after the end) stay transparent, as viewers show them;
// data that stops before its end marker and the last row is cut short.
// Without a picture the runs are only followed, to find a cut before the
// picture's memory is set aside; every two bytes paint at most 255 pixels.
std::string ReadRuns(const uint8_t* b, size_t n, const Header& h, uint32_t width, uint32_t height,
                     Picture* picture) {
    const bool four = h.compression == kRle4;
    uint64_t x = 0, y = 0;
    size_t at = h.offset;
    auto put = [&](uint32_t index) {
        if (picture && x < width && y < height)
            std::memcpy(picture->Row(height - 1 - uint32_t(y)) + 4 * x, h.palette[index], 4);
        ++x;
    };
    while (y < height) {
        if (at + 2 > n) return "truncated BMP file";
        const uint32_t count = b[at], value = b[at + 1];
        at += 2;
        if (count > 0) {
            // Past the row's end a run is cut, as viewers cut it.
            const uint32_t runs = x < width ? count : 0;
            for (uint32_t i = 0; i < runs; ++i) put(four ? (i % 2 ? value & 15 : value >> 4) : value);
            x += count - runs;
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            return {};
        } else if (value == 2) {
            if (at + 2 > n) return "truncated BMP file";
            x += b[at];
            y += b[at + 1];
            at += 2;
        } else {
            const size_t bytes = four ? (value + 1) / 2 : value;
            if (at + bytes > n) return "truncated BMP file";
            const uint32_t shown = x < width ? value : 0;
            for (uint32_t i = 0; i < shown; ++i)
                put(four ? (i % 2 ? b[at + i / 2] & 15 : b[at + i / 2] >> 4) : b[at + i]);
            x += value - shown;
            at += bytes + (bytes & 1);
        }
    }
    return {};
}

}  // namespace

std::string DecodeBmp(const uint8_t* bytes, size_t size, uint64_t max_pixels, Picture* picture) {
    Header header;
    std::string reason = ReadHeader(bytes, size, &header);
    if (!reason.empty()) return reason;
    if (!WithinLimits(uint64_t(header.width), uint64_t(header.height), max_pixels))
        return TooLarge(uint64_t(header.width), uint64_t(header.height), max_pixels);
    const uint32_t width = static_cast<uint32_t>(header.width), height = static_cast<uint32_t>(header.height);
    const bool runs = header.compression == kRle8 || header.compression == kRle4;
    if (runs && !(reason = ReadRuns(bytes, size, header, width, height, nullptr)).empty()) return reason;
    if (!runs && header.offset + (uint64_t{width} * header.depth + 31) / 32 * 4 * height > size)
        return "truncated BMP file";
    if (!AllocatePicture(picture, width, height)) return kNoMemory;
    return runs ? ReadRuns(bytes, size, header, width, height, picture) : ReadRaw(bytes, size, header, picture);
}
