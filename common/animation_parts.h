// What the readers of each kind of animation share: the reader's state and
// the composition of a frame onto the canvas. Internal to animation_read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "animation_read.h"

struct GifFileType;
struct WebPAnimDecoder;

enum class ClipKind { kGif, kApng, kWebp, kStill };

// A frame's rectangle on the canvas, already clipped to it.
struct FrameRect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};

// What happens to a frame's rectangle once it has been shown.
enum class Disposal { kNone, kBackground, kPrevious };

struct AnimationReader {
    ClipKind kind = ClipKind::kStill;
    std::vector<uint8_t> bytes;
    uint32_t width = 0, height = 0;
    uint32_t plays = 1;
    uint64_t max_pixels = kMaxPixels;  // of the canvas, and of a frame
    std::vector<uint8_t> canvas;  // RGBA8, the frame last composed
    std::vector<uint8_t> saved;   // the canvas before it, for kPrevious
    uint64_t frames_read = 0;
    FrameRect last_rect;          // the last frame's, and its disposal
    Disposal last_disposal = Disposal::kNone;

    // GIF: giflib's decoder and where it reads in bytes.
    GifFileType* gif = nullptr;
    size_t gif_at = 0;
    // APNG: the chunk to read next, the sequence number due, the frame
    // count and the chunks every frame's pixels need.
    size_t png_at = 0;
    uint32_t sequence = 0;
    uint32_t apng_frames = 0;
    std::vector<uint8_t> ihdr, plte, trns;
    bool default_image_is_frame = false;
    // WebP: libwebp's compositing decoder and its last timestamp.
    WebPAnimDecoder* webp = nullptr;
    int webp_time = 0;
};

// The readers of each kind: open fills in the canvas size and state, next
// composes one frame into reader->canvas.
bool OpenGif(AnimationReader* reader, FrameError* error);
bool NextGifFrame(AnimationReader* reader, uint32_t* delay_ms, FrameError* error);
void CloseGif(AnimationReader* reader);

// False with no reason for a PNG without acTL: a still image.
bool OpenApng(AnimationReader* reader, FrameError* error);
bool NextApngFrame(AnimationReader* reader, uint32_t* delay_ms, FrameError* error);

// Composition, as viewers show it: the canvas starts transparent black.
// Before a frame is drawn the previous frame's disposal is applied; a frame
// whose own disposal is kPrevious has the canvas saved first.
void ApplyDisposal(AnimationReader* reader);
void StartFrame(AnimationReader* reader, const FrameRect& rect, Disposal disposal);

// A frame's place, clipped to the canvas: an empty rectangle for one
// wholly outside it.
FrameRect ClipRect(const AnimationReader& reader, int64_t x, int64_t y, int64_t width, int64_t height);

// The limits every kind checks before it composes frame frames_read + 1.
bool WithinClipLimits(const AnimationReader& reader, FrameError* error);

// The delay of a frame as viewers show it.
inline uint32_t ShownDelay(uint64_t ms) {
    return ms <= kShortDelay ? kShortDelayShown : ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

// A still image's bytes (any kind read) as RGBA8 of its own size.
bool DecodeStill(const uint8_t* bytes, size_t size, uint64_t max_pixels, uint32_t* width, uint32_t* height,
                 std::vector<uint8_t>* rgba, FrameError* error);
