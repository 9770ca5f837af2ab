// Arbitrary bytes through the programs' own decode step, checked against
// libpng's own reading, and what decodes through a dither and the PNG encoder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "driver.h"
#include "image_file.h"
#include "mix_search.h"
#include "png_decode.h"
#include "png_reference.h"
#include "same_image.h"

namespace {

// Small images only, so that an input takes milliseconds; the size test
// itself is exercised all the same, at this lower limit.
constexpr uint64_t kFuzzMaxPixels = 1 << 16;

// The mix search costs too much to run on thousands of pixels an input;
// larger images take this instead, which still visits every pixel.
uint32_t CheapPlan(uint32_t colour, const Palette&) { return colour; }
unsigned CheapPick(const uint32_t& colour, unsigned x, unsigned y) { return (colour ^ (x & 7) ^ (y & 7)) & 15; }
constexpr Strategy kCheap = StrategyOf<uint32_t, CheapPlan, CheapPick>();

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "png_fuzzer: %s\n", what.c_str());
    std::abort();
}

uint32_t BigEndian(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Whether a chunk before IEND declares more bytes than the stream holds.
// libpng allocates the declared length for many chunk types before it
// finds the data missing, up to 2 GB an input; its reading is not asked
// for on such streams, which can only be refused.
bool ClaimsMoreThanItHolds(const uint8_t* data, size_t size) {
    for (size_t at = 8; at + 8 <= size;) {
        const uint64_t length = BigEndian(data + at);
        if (length + 12 > size - at) return true;
        if (std::memcmp(data + at + 4, "IEND", 4) == 0) return false;
        at += 12 + length;
    }
    return false;
}

// The same stream with every chunk's CRC made right. Nearly every mutation
// spoils a CRC, and libpng stops at the first spoilt one in a critical
// chunk; mended, the mutation reaches the chunk's contents.
std::string WithCrcsMended(const uint8_t* data, size_t size) {
    std::string png(reinterpret_cast<const char*>(data), size);
    for (size_t at = 8; at + 12 <= png.size();) {
        const auto* p = reinterpret_cast<const uint8_t*>(png.data()) + at;
        const uint64_t length = BigEndian(p);
        if (length > png.size() - at - 12) break;
        const uint32_t crc = static_cast<uint32_t>(crc32(0, p + 4, static_cast<uInt>(length + 4)));
        for (int i = 0; i < 4; ++i) png[at + 8 + length + i] = static_cast<char>(crc >> (24 - 8 * i));
        at += 12 + length;
    }
    return png;
}

void DecodeDitherEncode(const uint8_t* data, size_t size) {
    FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!in) return;
    DecodedPng ours = DecodePng(in, kFuzzMaxPixels);
    std::fclose(in);

    // Anything within the limit is taken or refused as libpng takes it, and
    // reads the same pixel for pixel.
    if (ClaimsMoreThanItHolds(data, size)) {
        if (ours.image) Fail("decoded a stream that declares more than it holds");
    } else if (!ours.too_large) {
        const ReferencePicture theirs = DecodeWithLibpng(data, size);
        if (theirs.decoded != (ours.image != nullptr))
            Fail(theirs.decoded ? "libpng decodes what the decoder refuses: " + ours.reason
                                : "libpng refuses what the decoder decodes: " + theirs.message);
        if (theirs.decoded) {
            const std::string difference = PixelDifference(*ours.image, theirs);
            if (!difference.empty()) Fail("images differ: " + difference);
        }
    }
    if (!ours.image) return;

    const uint64_t pixels = uint64_t{ours.image->width} * ours.image->height;
    const Strategy& strategy = pixels <= 64 ? mix_search::strategy : kCheap;
    std::vector<uint8_t> indices, png;
    if (DitherPicture(*ours.image, DefaultPalette(), strategy, 0, false, &indices) != LoopStatus::kDone)
        Fail("no output image");
    std::string reason;
    if (!EncodeDithered(indices, ours.image->width, ours.image->height, DefaultPalette(), false, &png, &reason))
        Fail("encoding failed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DecodeDitherEncode(data, size);
    const std::string mended = WithCrcsMended(data, size);
    if (mended.compare(0, mended.size(), reinterpret_cast<const char*>(data), size) != 0)
        DecodeDitherEncode(reinterpret_cast<const uint8_t*>(mended.data()), mended.size());
    return 0;
}
