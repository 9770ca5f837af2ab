// What a caller asks of the library itself: its version, its limits and
// the words for its error codes.
#include "api_support.h"
#include "image_limits.h"
#include "palette_parse.h"

extern "C" {

const char* od_strerror(int code) {
    switch (code) {
        case OD_OK: return "success";
        case OD_ERROR_UNKNOWN_STRATEGY: return "unknown strategy";
        case OD_ERROR_NULL_ARGUMENT: return "a required pointer is NULL";
        case OD_ERROR_BAD_FORMAT: return "unknown pixel format";
        case OD_ERROR_BAD_STRIDE: return "a stride shorter than one row";
        case OD_ERROR_OVERFLOW: return "a buffer's size overflows size_t";
        case OD_ERROR_TOO_LARGE: return "larger than the library takes";
        case OD_ERROR_BAD_ORIGIN: return "a block reaching past the largest coordinate";
        case OD_ERROR_BAD_THREADS: return "a number of threads out of range";
        case OD_ERROR_OUT_OF_MEMORY: return "out of memory";
        case OD_ERROR_FILE: return "a file could not be read, decoded or written";
        case OD_ERROR_INTERNAL: return "internal error";
        case OD_ERROR_BAD_PALETTE: return "not a palette";
        case OD_ERROR_PALETTE_IMAGE: return "a palette image, to be decoded first";
        case OD_ERROR_BAD_OPTIONS: return "options this library cannot read";
        case OD_ERROR_BAD_INDEX: return "no palette entry of that index";
        case OD_ERROR_CANCELLED: return "cancelled";
        case OD_ERROR_BAD_HISTOGRAM: return "not a colour histogram's bytes";
        case OD_ERROR_BAD_PIXEL_SIZE: return "a pixel size out of range";
        case OD_ERROR_BAD_IMAGE: return "not a picture the library reads";
        case OD_ERROR_OVERLAP: return "indices overlapping the pixels";
        default: return "unknown error";
    }
}

const char* od_version(void) { return OD_VERSION_STRING; }

uint32_t od_version_number(void) { return OD_VERSION_NUMBER; }

uint32_t od_limit(enum od_limit which) {
    switch (which) {
        case OD_LIMIT_PIXELS: return static_cast<uint32_t>(kMaxPixels);
        case OD_LIMIT_SIDE: return kMaxSide;
        case OD_LIMIT_PALETTE_PIXELS: return static_cast<uint32_t>(kMaxPaletteImagePixels);
        case OD_LIMIT_PALETTE_FILE_BYTES: return static_cast<uint32_t>(kMaxPaletteImageBytes);
        case OD_LIMIT_PALETTE_TEXT_BYTES: return static_cast<uint32_t>(kMaxPaletteTextBytes);
    }
    return 0;
}

}  // extern "C"
