// The one PNG writer of every output: a palette image, its bit depth the
// fewest that hold every index (1, 2, 4 or 8), no filtering, and a tRNS
// chunk only when an entry is marked transparent.
//
// The deflate step is one function of its own (DeflateZlib), so that a
// build without zlib can give the same bytes with a deflate of its own: it
// is zlib's deflate at level 6, window bits 15, memory level 8, the
// default strategy, over all the scan lines at once (one zlib stream, with
// its header and Adler-32) — pako.deflate's defaults, which reproduce
// zlib's output byte for byte. The stream is then cut into IDAT chunks of
// kIdatBytes each (the last one shorter).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PaletteImage {
    uint32_t width;
    uint32_t height;
    const uint8_t* indices;     // width * height, rows top to bottom
    const uint32_t* colours;    // 0xRRGGBB, 1 to 256 of them
    size_t colour_count;
    int transparent;            // the entry tRNS marks fully transparent, or -1
};

constexpr size_t kIdatBytes = size_t{1} << 20;

// The scan lines as PNG stores them before compression: each row a filter
// byte 0 and its indices packed at the image's depth, high bits first.
bool PngScanlines(const PaletteImage& image, std::vector<uint8_t>* raw);

// The zlib stream of the scan lines, by the settings above.
bool DeflateZlib(const uint8_t* raw, size_t size, std::vector<uint8_t>* stream);

// The file: signature, IHDR, PLTE, tRNS when an entry is transparent, the
// stream in IDAT chunks, IEND.
bool PngFile(const PaletteImage& image, const std::vector<uint8_t>& stream, std::vector<uint8_t>* png);

// All three; false with a one-line reason when memory runs out.
bool EncodePalettePng(const PaletteImage& image, std::vector<uint8_t>* png, std::string* reason);
