// od_dither: the caller's buffers checked, then the one row loop.
#include "api_support.h"
#include "image_limits.h"
#include "row_loop.h"

static_assert(OD_MAX_PIXELS == kMaxPixels && OD_MAX_SIDE == kMaxSide,
              "the library takes the programs' largest image");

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

int CheckRows(const char* stride_name, size_t stride, uint32_t width, uint32_t height, size_t bytes_per_item,
              const char* items, char* err, size_t err_size) {
    size_t row_bytes = 0, span = 0;
    if (__builtin_mul_overflow(size_t{width}, bytes_per_item, &row_bytes))
        return Fail(OD_ERROR_OVERFLOW, err, err_size, "a row's byte count overflows size_t");
    if (stride < row_bytes)
        return Fail(OD_ERROR_BAD_STRIDE, err, err_size,
                    std::string(stride_name) + " " + Str(stride) + " is shorter than a row of " + Str(width) +
                        " " + items + (bytes_per_item > 1 ? " (" + Str(row_bytes) + " bytes)" : ""));
    if (!Span(stride, height, row_bytes, &span))
        return Fail(OD_ERROR_OVERFLOW, err, err_size,
                    std::string(stride_name) + " " + Str(stride) + " times " + Str(height) + " rows overflows size_t");
    return OD_OK;
}

namespace {

int Dither(int number, const od_palette* palette, const uint8_t* pixels, od_format format,
           size_t pixel_stride, uint32_t width, uint32_t height, uint32_t origin_x, uint32_t origin_y,
           uint8_t* indices, size_t index_stride, int threads, char* err, size_t err_size) {
    if (int code = CheckStrategyAndPalette(number, palette, err, err_size)) return code;
    if (format != OD_RGB8 && format != OD_RGBA8)
        return Fail(OD_ERROR_BAD_FORMAT, err, err_size,
                    "unknown pixel format " + std::to_string(format) + " (OD_RGB8 = 3 or OD_RGBA8 = 4)");
    if (threads < 0 || threads > OD_MAX_THREADS)
        return Fail(OD_ERROR_BAD_THREADS, err, err_size,
                    "threads is " + std::to_string(threads) + ", not 0 (the default) to " +
                        std::to_string(OD_MAX_THREADS));
    if (width == 0 || height == 0) return OD_OK;
    if (!pixels) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "pixels is NULL");
    if (!indices) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "indices is NULL");
    if (width > kMaxSide || height > kMaxSide || uint64_t{width} * height > kMaxPixels)
        return Fail(OD_ERROR_TOO_LARGE, err, err_size,
                    "a block of " + Str(width) + " x " + Str(height) + " pixels is larger than " +
                        Str(kMaxPixels) + " pixels or " + Str(kMaxSide) + " a side");
    if (origin_x > UINT32_MAX - width || origin_y > UINT32_MAX - height)
        return Fail(OD_ERROR_BAD_ORIGIN, err, err_size,
                    "a block of " + Str(width) + " x " + Str(height) + " at (" + Str(origin_x) + ", " +
                        Str(origin_y) + ") reaches past coordinate " + Str(UINT32_MAX));
    const size_t bpp = format;
    if (int code = CheckRows("pixel_stride", pixel_stride, width, height, bpp, "pixels", err, err_size))
        return code;
    if (int code = CheckRows("index_stride", index_stride, width, height, 1, "indices", err, err_size))
        return code;
    const PixelBlock block{pixels, bpp, pixel_stride, width, height, origin_x, origin_y, indices, index_stride};
    DitherRows(block, *kStrategies[number].strategy, *palette->palette, threads);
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
                      indices, index_stride, threads, err, err_size);
    });
}

}  // extern "C"
