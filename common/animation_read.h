// Animations read frame by frame: an animated GIF, APNG or WebP, each frame
// composed onto the whole canvas as a viewer shows it, or any still image
// as a clip of one frame. Only the file's bytes, the canvas and what the
// disposal needs to restore are held, never the whole clip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image_limits.h"

// The most frames a clip may hold, and the most pixels over all its frames
// (the canvas times the frames): past either the clip is refused.
constexpr uint64_t kMaxFrames = 100000;
constexpr uint64_t kMaxClipPixels = uint64_t{1} << 34;

// A delay of this many milliseconds or fewer is shown as kShortDelayShown,
// as browsers show it; both are what the reader reports.
constexpr uint32_t kShortDelay = 10;
constexpr uint32_t kShortDelayShown = 100;

// Why a read failed.
struct FrameError {
    std::string reason;  // one line
    bool too_large = false;
    bool no_memory = false;
    int errno_value = 0;
};

struct AnimationReader;

struct AnimationDeleter {
    void operator()(AnimationReader* reader) const;
};
using AnimationPtr = std::unique_ptr<AnimationReader, AnimationDeleter>;

// A reader over the whole file's bytes, which it keeps; null with the error
// for a file of no kind read, a canvas beyond the limits (max_pixels, and
// kMaxSide a side; a frame rectangle is held to them too) or a damaged header.
AnimationPtr OpenAnimation(std::vector<uint8_t> bytes, FrameError* error, uint64_t max_pixels = kMaxPixels);

// The canvas: every frame is this size.
uint32_t AnimationWidth(const AnimationReader& reader);
uint32_t AnimationHeight(const AnimationReader& reader);
// How many times the clip plays; 0 for ever.
uint32_t AnimationPlays(const AnimationReader& reader);

// The next frame composed: width * height RGBA8 pixels, red first, owned by
// the reader and valid until the next call, and how long it shows. False at
// the end of the clip with an empty error, or with the reason the file
// cannot be read further.
bool NextFrame(AnimationReader* reader, const uint8_t** rgba, uint32_t* delay_ms, FrameError* error);

// Back to the first frame, for a second pass over the clip.
void RewindAnimation(AnimationReader* reader);
