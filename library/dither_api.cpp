// od_dither: the caller's buffers checked, then the one row loop.
#include <vector>

#include "api_support.h"
#include "image_limits.h"
#include "pixel_size.h"
#include "row_loop.h"

static_assert(OD_MAX_PIXELS == kMaxPixels && OD_MAX_SIDE == kMaxSide && OD_MAX_THREADS == kMaxThreads,
              "the library takes the programs' largest image and threads");
static_assert(OD_MAX_PIXEL_SIZE == kMaxPixelSize, "the programs' largest pixel size");

namespace od_api {
namespace {

// Bytes from the first pixel of a block to one past its last, or false when
// that does not fit in size_t.
bool Span(size_t stride, uint32_t rows, size_t row_bytes, size_t* span) {
    size_t before_last = 0;
    return !__builtin_mul_overflow(stride, size_t{rows} - 1, &before_last) &&
           !__builtin_add_overflow(before_last, row_bytes, span);
}

}  // namespace

int CheckFormat(od_format format, char* err, size_t err_size) {
    if (format == OD_RGB8 || format == OD_RGBA8) return OD_OK;
    return Fail(OD_ERROR_BAD_FORMAT, err, err_size,
                "unknown pixel format " + std::to_string(format) + " (OD_RGB8 = 3 or OD_RGBA8 = 4)");
}

int CheckPixels(const uint8_t* pixels, od_format format, size_t pixel_stride, uint32_t width, uint32_t height,
                char* err, size_t err_size) {
    if (!pixels) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "pixels is NULL");
    if (width > kMaxSide || height > kMaxSide || uint64_t{width} * height > kMaxPixels)
        return Fail(OD_ERROR_TOO_LARGE, err, err_size,
                    "a block of " + Str(width) + " x " + Str(height) + " pixels is larger than " +
                        Str(kMaxPixels) + " pixels or " + Str(kMaxSide) + " a side");
    size_t row_bytes = 0, pixel_span = 0;
    if (__builtin_mul_overflow(size_t{width}, size_t{format}, &row_bytes))
        return Fail(OD_ERROR_OVERFLOW, err, err_size, "a row's byte count overflows size_t");
    if (pixel_stride < row_bytes)
        return Fail(OD_ERROR_BAD_STRIDE, err, err_size,
                    "pixel_stride " + Str(pixel_stride) + " is shorter than a row of " + Str(width) +
                        " pixels (" + Str(row_bytes) + " bytes)");
    if (!Span(pixel_stride, height, row_bytes, &pixel_span))
        return Fail(OD_ERROR_OVERFLOW, err, err_size,
                    "pixel_stride " + Str(pixel_stride) + " times " + Str(height) + " rows overflows size_t");
    return OD_OK;
}

namespace {

int Dither(int number, const od_palette* palette, const uint8_t* pixels, od_format format,
           size_t pixel_stride, uint32_t width, uint32_t height, uint32_t origin_x, uint32_t origin_y,
           uint8_t* indices, size_t index_stride, int threads, bool transparency, Progress* progress, char* err,
           size_t err_size) {
    if (int code = CheckStrategyAndPalette(number, palette, err, err_size)) return code;
    if (int code = CheckFormat(format, err, err_size)) return code;
    if (transparency) {
        const std::string no_room = TransparencyRoom(palette->palette->size());
        if (!no_room.empty()) return Fail(OD_ERROR_BAD_PALETTE, err, err_size, no_room);
    }
    if (threads < 0 || threads > OD_MAX_THREADS)
        return Fail(OD_ERROR_BAD_THREADS, err, err_size,
                    "threads is " + std::to_string(threads) + ", not 0 (the default) to " +
                        std::to_string(OD_MAX_THREADS));
    if (width == 0 || height == 0) return OD_OK;
    if (int code = CheckPixels(pixels, format, pixel_stride, width, height, err, err_size)) return code;
    if (!indices) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "indices is NULL");
    if (origin_x > UINT32_MAX - width || origin_y > UINT32_MAX - height)
        return Fail(OD_ERROR_BAD_ORIGIN, err, err_size,
                    "a block of " + Str(width) + " x " + Str(height) + " at (" + Str(origin_x) + ", " +
                        Str(origin_y) + ") reaches past coordinate " + Str(UINT32_MAX));
    size_t index_span = 0;
    if (index_stride < width)
        return Fail(OD_ERROR_BAD_STRIDE, err, err_size,
                    "index_stride " + Str(index_stride) + " is shorter than a row of " + Str(width) +
                        " indices");
    if (!Span(index_stride, height, width, &index_span))
        return Fail(OD_ERROR_OVERFLOW, err, err_size,
                    "index_stride " + Str(index_stride) + " times " + Str(height) + " rows overflows size_t");

    // What the block reads and what it writes, byte for byte.
    const uintptr_t read_from = reinterpret_cast<uintptr_t>(pixels), write_to = reinterpret_cast<uintptr_t>(indices);
    const uintptr_t read_end = read_from + (height - 1) * pixel_stride + size_t{width} * format;
    const uintptr_t write_end = write_to + (height - 1) * index_stride + width;
    if (read_from < write_end && write_to < read_end)
        return Fail(OD_ERROR_OVERLAP, err, err_size, "the indices overlap the pixels");

    std::vector<const uint8_t*> source_rows(height);
    std::vector<uint8_t*> index_rows(height);
    for (uint32_t y = 0; y < height; ++y) {
        source_rows[y] = pixels + y * pixel_stride;
        index_rows[y] = indices + y * index_stride;
    }
    const PixelBlock block = {source_rows.data(), format == OD_RGB8 ? PixelForm::kRgb : PixelForm::kRgba,
                              index_rows.data(), width, height, origin_x, origin_y,
                              transparency ? static_cast<int>(palette->palette->size()) : -1, progress};
    switch (DitherBlock(block, *palette->palette, *kStrategies[number].strategy, static_cast<unsigned>(threads))) {
        case LoopStatus::kDone:
            break;
        case LoopStatus::kOutOfMemory:
            return Fail(OD_ERROR_OUT_OF_MEMORY, err, err_size, "out of memory");
        case LoopStatus::kFailed:
            return Fail(OD_ERROR_INTERNAL, err, err_size, "internal error while dithering");
        case LoopStatus::kCancelled:
            return Fail(OD_ERROR_CANCELLED, err, err_size, "cancelled by the progress callback");
    }
    return OD_OK;
}

}  // namespace
}  // namespace od_api

using namespace od_api;

extern "C" {

int od_dither(int strategy, const od_palette* palette, const uint8_t* pixels, enum od_format format,
              size_t pixel_stride, uint32_t width, uint32_t height, uint32_t origin_x, uint32_t origin_y,
              uint8_t* indices, size_t index_stride, int threads, char* err, size_t err_size) {
    Clear(err, err_size);
    return Guard(err, err_size, [&]() -> int {
        return Dither(strategy, palette, pixels, format, pixel_stride, width, height, origin_x, origin_y,
                      indices, index_stride, threads, false, nullptr, err, err_size);
    });
}

int od_dither_ex(int strategy, const od_palette* palette, const uint8_t* pixels, enum od_format format,
                 size_t pixel_stride, uint32_t width, uint32_t height, uint32_t origin_x, uint32_t origin_y,
                 uint8_t* indices, size_t index_stride, const od_options* options, char* err, size_t err_size) {
    Clear(err, err_size);
    return Guard(err, err_size, [&]() -> int {
        od_options chosen;
        if (int code = ReadOptions(options, &chosen, err, err_size)) return code;
        Progress progress{chosen.progress, chosen.progress_data};
        return Dither(strategy, palette, pixels, format, pixel_stride, width, height, origin_x, origin_y,
                      indices, index_stride, chosen.threads, chosen.transparency != 0,
                      chosen.progress ? &progress : nullptr, err, err_size);
    });
}

int od_average_blocks(const uint8_t* pixels, enum od_format format, size_t pixel_stride, uint32_t width,
                      uint32_t height, unsigned pixel_size, uint8_t* reduced, size_t reduced_stride, char* err,
                      size_t err_size) {
    Clear(err, err_size);
    return Guard(err, err_size, [&]() -> int {
        if (pixel_size < 1 || pixel_size > kMaxPixelSize)
            return Fail(OD_ERROR_BAD_PIXEL_SIZE, err, err_size,
                        "a pixel size is 1 to " + Str(kMaxPixelSize) + ", not " + Str(pixel_size));
        if (int code = CheckFormat(format, err, err_size)) return code;
        if (!width || !height) return OD_OK;
        if (int code = CheckPixels(pixels, format, pixel_stride, width, height, err, err_size)) return code;
        if (!reduced) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "reduced is NULL");
        const uint32_t across = ReducedSide(width, pixel_size), down = ReducedSide(height, pixel_size);
        const size_t row_bytes = size_t{across} * format;
        size_t span = 0;
        if (reduced_stride < row_bytes)
            return Fail(OD_ERROR_BAD_STRIDE, err, err_size,
                        "reduced_stride " + Str(reduced_stride) + " is shorter than a reduced row of " + Str(across) +
                            " pixels (" + Str(row_bytes) + " bytes)");
        if (!Span(reduced_stride, down, row_bytes, &span))
            return Fail(OD_ERROR_OVERFLOW, err, err_size,
                        "reduced_stride " + Str(reduced_stride) + " times " + Str(down) + " rows overflows size_t");
        AverageBlocks(pixels, format, pixel_stride, width, height, pixel_size, reduced, reduced_stride);
        return OD_OK;
    });
}

}  // extern "C"
