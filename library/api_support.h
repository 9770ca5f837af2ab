// What the C interface's sources share: the palette handle, the strategy
// table and the way every call reports its errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "ordered_dither.h"
#include "palette.h"
#include "strategy.h"
#include "strategy_registry.h"

struct ColourHistogram;

struct od_palette {
    const Palette* palette;
    std::unique_ptr<const Palette> owned;  // null for the default palette
};

namespace od_api {

// The record of each row of the strategy registry, in the registry's order;
// the numbers are part of the interface.
struct StrategyEntry {
    const char* source;  // the row's, to keep the two tables in step
    const Strategy* strategy;
};
extern const StrategyEntry kStrategies[];
extern const int kStrategyCount;

inline void Clear(char* err, size_t err_size) {
    if (err && err_size > 0) err[0] = '\0';
}

// Writes the message, cut to fit and always terminated, and returns code.
inline int Fail(int code, char* err, size_t err_size, const char* message, const char* detail = "") {
    if (err && err_size > 0) std::snprintf(err, err_size, "%s%s", message, detail);
    return code;
}
inline int Fail(int code, char* err, size_t err_size, const std::string& message) {
    return Fail(code, err, err_size, message.c_str());
}

// Any exception a call meets becomes its error; none crosses into C. The
// messages here allocate nothing.
template <class Call>
int Guard(char* err, size_t err_size, Call call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return Fail(OD_ERROR_OUT_OF_MEMORY, err, err_size, "out of memory");
    } catch (const std::exception& e) {
        return Fail(OD_ERROR_INTERNAL, err, err_size, "internal error: ", e.what());
    } catch (...) {
        return Fail(OD_ERROR_INTERNAL, err, err_size, "internal error");
    }
}


inline std::string Str(uint64_t n) { return std::to_string(n); }

// The caller's od_options as this build knows it: a whole record, every
// member past the caller's `size` at its default, so that the code below
// the interface reads one record whatever header the caller was built with.
inline int ReadOptions(const od_options* given, od_options* options, char* err, size_t err_size) {
    *options = od_options OD_OPTIONS_INIT;
    if (!given) return OD_OK;
    constexpr size_t kFirst = offsetof(od_options, threads) + sizeof(int);
    if (given->size < kFirst)
        return Fail(OD_ERROR_BAD_OPTIONS, err, err_size,
                    "options.size is " + Str(given->size) + "; start from OD_OPTIONS_INIT");
    // A member counts only when the caller's record holds all of it.
#define OD_TAKE(member)                                                           \
    if (given->size >= offsetof(od_options, member) + sizeof given->member)      \
        options->member = given->member
    OD_TAKE(threads);
    OD_TAKE(transparency);
    OD_TAKE(auto_colours);
    OD_TAKE(pixel_size);
    OD_TAKE(progress);
    OD_TAKE(progress_data);
    OD_TAKE(frames);
#undef OD_TAKE
    options->transparency = options->transparency != 0;
    if (options->pixel_size > OD_MAX_PIXEL_SIZE)
        return Fail(OD_ERROR_BAD_PIXEL_SIZE, err, err_size,
                    "options.pixel_size is " + Str(options->pixel_size) + ", not 0 to " + Str(OD_MAX_PIXEL_SIZE));
    options->frames = options->frames != 0;
    return OD_OK;
}

// The checks common to od_dither and od_convert_file.
int CheckStrategyAndPalette(int strategy, const od_palette* palette, char* err, size_t err_size);

// The checks of a caller's pixel buffer: its format, then (for a width and
// height above 0) the pointer, the size limits and the stride.
int CheckFormat(od_format format, char* err, size_t err_size);
int CheckPixels(const uint8_t* pixels, od_format format, size_t pixel_stride, uint32_t width, uint32_t height,
                char* err, size_t err_size);

// The histogram calls' steps, which od_palette_from_image takes too: a
// block of pixels counted after od_dither's checks of the buffer, the size
// of an automatic palette checked, and the palette chosen.
int AddToHistogram(ColourHistogram* histogram, const uint8_t* pixels, od_format format, size_t pixel_stride,
                   uint32_t width, uint32_t height, bool skip_transparent, char* err, size_t err_size);
int CheckAutomaticSize(size_t n, char* err, size_t err_size);
int PaletteOfHistogram(const ColourHistogram& histogram, size_t n, int threads, od_palette** palette, char* err,
                       size_t err_size);

// A handle for a palette just made, or the reason it is none.
int Deliver(std::unique_ptr<Palette> made, int failure, const std::string& reason, od_palette** palette,
            char* err, size_t err_size);

}  // namespace od_api
