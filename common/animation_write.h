// Animations written frame by frame, as an APNG or an animated GIF with one
// palette for the whole clip. The first frame is stored whole; each later
// one as the rectangle of indices that changed, with the pixels inside it
// that did not change left transparent where there is an entry for that:
//   - without transparency and with fewer than 256 colours, one entry after
//     the palette's, transparent, marks the unchanged pixels;
//   - with 256 colours there is no room for it, and the changed rectangle
//     is stored as it is (an APNG frame replaces its rectangle; a GIF frame
//     of no transparent index covers it);
//   - with transparency (the source's, index palette size), an APNG frame
//     replaces its rectangle, transparent pixels and all; a GIF cannot clear
//     a pixel once drawn but by its disposal, so each GIF frame is stored
//     whole and cleared after it is shown.
// A clip of one frame is written as a still image: for APNG the still PNG
// the programs write, byte for byte. Frames are compressed as the one PNG
// writer compresses (png_encode.h). The encoded file is kept in memory
// until Finish.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class AnimationFormat { kApng, kGif };

struct AnimationWriter;

struct AnimationWriterDeleter {
    void operator()(AnimationWriter* writer) const;
};
using AnimationWriterPtr = std::unique_ptr<AnimationWriter, AnimationWriterDeleter>;

// A writer of width x height frames in the colours given (0xRRGGBB, at
// most 256, or 255 with transparency), played `plays` times (0 for ever).
AnimationWriterPtr StartAnimation(AnimationFormat format, uint32_t width, uint32_t height,
                                  const std::vector<uint32_t>& colours, bool transparency, uint32_t plays);

// One frame's indices (width x height, rows stride bytes apart; with
// transparency the index colours.size() is a transparent pixel), shown for
// delay_ms. False with a one-line reason when memory runs out or an index
// is past the palette.
bool AppendFrame(AnimationWriter* writer, const uint8_t* indices, size_t stride, uint32_t delay_ms,
                 std::string* reason);

// The whole file, once every frame is in; false for a clip of no frame.
bool FinishAnimation(AnimationWriter* writer, std::vector<uint8_t>* file, std::string* reason);
