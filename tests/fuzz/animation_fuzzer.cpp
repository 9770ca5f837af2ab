// Arbitrary bytes as an animation: every frame the reader composes is
// dithered and written as an APNG and a GIF, and each written clip read back
// must give the same frames, pixel for pixel, in the palette's colours.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "animation_read.h"
#include "animation_write.h"
#include "palette.h"
#include "row_loop.h"

namespace {

// Small canvases and few frames, so that an input takes milliseconds.
constexpr uint64_t kFuzzMaxPixels = 1 << 14;
constexpr int kFuzzFrames = 24;

uint32_t CheapPlan(uint32_t colour, const Palette&) { return colour; }
unsigned CheapPick(const uint32_t& colour, unsigned x, unsigned y) { return (colour ^ (x & 7) ^ (y & 7)) & 15; }
constexpr Strategy kCheap = StrategyOf<uint32_t, CheapPlan, CheapPick>();

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "animation_fuzzer: %s\n", what);
    std::abort();
}

// Each written clip read back: its frames' colours are the indices' colours.
void CheckRoundTrip(const std::vector<uint8_t>& file, const std::vector<std::vector<uint8_t>>& frames,
                    const Palette& palette, uint32_t width, uint32_t height, bool transparency) {
    FrameError error;
    AnimationPtr back = OpenAnimation(file, &error, kFuzzMaxPixels);
    if (!back) Fail(("what was written does not open: " + error.reason).c_str());
    if (AnimationWidth(*back) != width || AnimationHeight(*back) != height) Fail("the canvas changed");
    const uint8_t* rgba = nullptr;
    uint32_t delay = 0;
    for (const std::vector<uint8_t>& indices : frames) {
        if (!NextFrame(back.get(), &rgba, &delay, &error)) Fail(("a written frame is missing: " + error.reason).c_str());
        for (size_t i = 0; i < indices.size(); ++i) {
            const uint8_t* p = rgba + 4 * i;
            if (transparency && indices[i] == palette.size()) {
                if (p[3] != 0) Fail("a transparent pixel came back opaque");
                continue;
            }
            const uint32_t c = palette.colours[indices[i]];
            if (p[3] != 255 || p[0] != (c >> 16 & 0xFF) || p[1] != (c >> 8 & 0xFF) || p[2] != (c & 0xFF))
                Fail("a written pixel came back another colour");
        }
    }
    if (NextFrame(back.get(), &rgba, &delay, &error)) Fail("more frames came back than were written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FrameError error;
    AnimationPtr clip = OpenAnimation(std::vector<uint8_t>(data, data + size), &error, kFuzzMaxPixels);
    if (!clip) {
        if (error.reason.empty()) Fail("refused without a reason");
        return 0;
    }
    const uint32_t width = AnimationWidth(*clip), height = AnimationHeight(*clip);
    if (width == 0 || height == 0 || uint64_t{width} * height > kFuzzMaxPixels) Fail("a canvas past the limits");
    const Palette& palette = DefaultPalette();
    const bool transparency = size % 2 == 1;
    std::vector<std::vector<uint8_t>> frames;
    const uint8_t* rgba = nullptr;
    uint32_t delay = 0;
    for (int k = 0; k < kFuzzFrames && NextFrame(clip.get(), &rgba, &delay, &error); ++k) {
        std::vector<const uint8_t*> rows(height);
        std::vector<uint8_t> indices(size_t{width} * height);
        std::vector<uint8_t*> index_rows(height);
        for (uint32_t y = 0; y < height; ++y) {
            rows[y] = rgba + size_t{y} * width * 4;
            index_rows[y] = indices.data() + size_t{y} * width;
        }
        const PixelBlock block = {rows.data(), PixelForm::kRgba, index_rows.data(), width, height, 0, 0,
                                  transparency ? static_cast<int>(palette.size()) : -1};
        if (DitherBlock(block, palette, kCheap, 1) != LoopStatus::kDone) Fail("the dither failed");
        frames.push_back(std::move(indices));
    }
    if (frames.empty()) {
        if (error.reason.empty()) Fail("no frame and no reason");
        return 0;
    }
    for (AnimationFormat format : {AnimationFormat::kApng, AnimationFormat::kGif}) {
        AnimationWriterPtr writer = StartAnimation(format, width, height, palette.colours, transparency, 0);
        std::string reason;
        for (const std::vector<uint8_t>& indices : frames)
            if (!AppendFrame(writer.get(), indices.data(), width, 100, &reason)) Fail(reason.c_str());
        std::vector<uint8_t> file;
        if (!FinishAnimation(writer.get(), &file, &reason)) Fail(reason.c_str());
        CheckRoundTrip(file, frames, palette, width, height, transparency);
    }
    return 0;
}
