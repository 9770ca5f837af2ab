// The one row loop: every pixel of a block through a strategy, for the
// programs and the library alike, on threads started for the call and joined
// before it returns.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "palette.h"
#include "strategy.h"
#include "work_threads.h"

// How a source row holds its pixels: bytes R, G, B; bytes R, G, B, A; or
// 32-bit words 0xAARRGGBB in the machine's order, as libgd keeps them.
// Alpha plays no part.
enum class PixelForm { kRgb, kRgba, kWord };

// A block of pixels and where its indices go, one pointer per row.
// origin_x and origin_y are the block's place in the whole image, where the
// matrix is anchored, so that tiles dithered apart join up.
struct PixelBlock {
    const uint8_t* const* source_rows;
    PixelForm form;
    uint8_t* const* index_rows;
    uint32_t width;
    uint32_t height;
    uint32_t origin_x;
    uint32_t origin_y;
    // With 0 to 255, a pixel whose alpha is below one half (below 128, or
    // libgd's 64 and above) gets this index instead of its dithered one.
    int transparent_index = -1;
    // When set, told between pieces of work on the caller's thread: each
    // step over the block counts `height` units (the steps are added to
    // its total as they become known); its stop ends the call.
    Progress* progress = nullptr;
};

enum class LoopStatus { kDone, kOutOfMemory, kFailed, kCancelled };

// Dithers the block on up to `threads` threads, the caller's among them;
// 0 takes the shared default of work_threads.h. The indices never depend
// on either. Unless kDone, the index rows hold no result; kCancelled when
// the progress's tell asked to stop.
LoopStatus DitherBlock(const PixelBlock& block, const Palette& palette, const Strategy& strategy,
                       unsigned threads);

// For the tests: while set, the loop counts bits as it does on a CPU
// without the popcnt instruction.
extern std::atomic<bool> row_loop_without_popcnt;
