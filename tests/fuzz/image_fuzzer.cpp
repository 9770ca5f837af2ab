// Arbitrary bytes through the decoders of the formats other than PNG, each
// one tried whatever the first bytes say: nothing the size limit refuses may
// come out of a decoder, and what decodes goes through a dither and the
// encoder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image_decode.h"
#include "image_file.h"
#include "png_encode.h"

namespace {

// Small images only, so that an input takes milliseconds; the header checks
// are exercised all the same, at this lower limit.
constexpr uint64_t kFuzzMaxPixels = 1 << 16;

uint32_t CheapPlan(uint32_t colour, const Palette&) { return colour; }
unsigned CheapPick(const uint32_t& colour, unsigned x, unsigned y) { return (colour ^ (x & 7) ^ (y & 7)) & 15; }
constexpr Strategy kCheap = StrategyOf<uint32_t, CheapPlan, CheapPick>();

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "image_fuzzer: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ImageKind sniffed = SniffImage(data, size);
    for (ImageKind kind : {ImageKind::kJpeg, ImageKind::kWebp, ImageKind::kGif, ImageKind::kTiff, ImageKind::kBmp}) {
        // The programs only hand a decoder the files it is named for; the
        // others' bytes reach it here too, to try its own checks.
        DecodedPng decoded = DecodeImageBytes(kind, data, size, kFuzzMaxPixels);
        if (!decoded.image) {
            if (decoded.reason.empty()) Fail("refused without a reason");
            continue;
        }
        const Picture& picture = *decoded.image;
        const uint64_t pixels = uint64_t{picture.width} * picture.height;
        if (pixels > kFuzzMaxPixels) Fail("decoded an image larger than its header was let through for");
        if (picture.rgba.size() != pixels * 4) Fail("a picture of the wrong size");
        if (kind == sniffed) {
            // With the transparent entry too.
            std::vector<uint8_t> indices, png;
            if (DitherPicture(picture, DefaultPalette(), kCheap, 1, true, &indices) != LoopStatus::kDone)
                Fail("no output image");
            std::string reason;
            if (!EncodeDithered(indices, picture.width, picture.height, DefaultPalette(), true, &png, &reason))
                Fail("encoding failed");
        }
    }
    return 0;
}
