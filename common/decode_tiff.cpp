// TIFF through libtiff, read from memory, its messages kept for the one
// file they are about.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <tiffio.h>

#include "format_decoders.h"
#include "orientation.h"

namespace {

struct TiffInput {
    const uint8_t* bytes;
    toff_t size;
    toff_t at;
    int errors;
    char message[200];  // the first error
};

tmsize_t Read(thandle_t handle, void* out, tmsize_t length) {
    auto* input = static_cast<TiffInput*>(handle);
    if (length < 0) return 0;
    const toff_t n = std::min<toff_t>(static_cast<toff_t>(length), input->size - std::min(input->at, input->size));
    std::memcpy(out, input->bytes + input->at, n);
    input->at += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t Write(thandle_t, void*, tmsize_t) { return 0; }

toff_t Seek(thandle_t handle, toff_t offset, int whence) {
    auto* input = static_cast<TiffInput*>(handle);
    const toff_t base = whence == SEEK_CUR ? input->at : whence == SEEK_END ? input->size : 0;
    input->at = base + offset;
    return input->at;
}

int Close(thandle_t) { return 0; }

toff_t Size(thandle_t handle) { return static_cast<TiffInput*>(handle)->size; }

int Map(thandle_t handle, void** base, toff_t* size) {
    auto* input = static_cast<TiffInput*>(handle);
    *base = const_cast<uint8_t*>(input->bytes);
    *size = input->size;
    return 1;
}

void Unmap(thandle_t, void*, toff_t) {}

// Non-zero: the message goes no further, to no handler of the process.
int OnError(TIFF*, void* data, const char*, const char* format, va_list arguments) {
    auto* input = static_cast<TiffInput*>(data);
    if (input->errors++ == 0) std::vsnprintf(input->message, sizeof input->message, format, arguments);
    return 1;
}

// Warnings (a tag it skips) change nothing.
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

TIFF* Open(TiffInput* input) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, input);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, input);
    TIFF* tiff = TIFFClientOpenExt("TIFF", "r", input, Read, Write, Seek, Close, Size, Map, Unmap, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

std::string Damaged(const TiffInput& input) {
    std::string text = input.message;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '.')) text.pop_back();
    return "damaged or truncated TIFF file" + (text.empty() ? std::string() : " (" + text + ")");
}

}  // namespace

bool TiffSize(const uint8_t* bytes, size_t size, uint64_t* width, uint64_t* height) {
    TiffInput input{bytes, size, 0, 0, {}};
    TIFF* tiff = Open(&input);
    if (!tiff) return false;
    uint32_t w = 0, h = 0;
    const bool found = TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w) == 1 && TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h) == 1;
    TIFFClose(tiff);
    *width = w;
    *height = h;
    return found;
}

std::string DecodeTiff(const uint8_t* bytes, size_t size, uint64_t max_pixels, Picture* picture) {
    TiffInput input{bytes, size, 0, 0, {}};
    TIFF* tiff = Open(&input);
    if (!tiff) return input.errors ? Damaged(input) : kNoMemory;
    // The size libtiff itself will read by, whatever else the directory
    // holds.
    uint32_t width = 0, height = 0;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    if (orientation < 1 || orientation > 8) orientation = ORIENTATION_TOPLEFT;
    std::string reason;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) != 1)
        reason = "damaged TIFF file (no image size in its header)";
    else if (width == 0 || height == 0)
        reason = "damaged TIFF file (an image of " + std::to_string(width) + " x " + std::to_string(height) +
                 " pixels)";
    else if (!WithinLimits(width, height, max_pixels))
        reason = TooLarge(width, height, max_pixels);
    else if (!AllocatePicture(picture, width, height))
        reason = kNoMemory;
    // Asked for in the file's own orientation, libtiff leaves the rows as
    // stored; Orient then turns them as the tag says.
    else if (!TIFFReadRGBAImageOriented(tiff, width, height, reinterpret_cast<uint32_t*>(picture->rgba.data()),
                                        orientation, 1) ||
             input.errors)
        reason = Damaged(input);
    TIFFClose(tiff);
    if (!reason.empty()) return reason;
    // libtiff's words hold red in their low byte.
    uint8_t* p = picture->rgba.data();
    for (size_t i = 0, n = size_t{width} * height; i < n; ++i, p += 4) {
        uint32_t word;
        std::memcpy(&word, p, 4);
        p[0] = static_cast<uint8_t>(TIFFGetR(word));
        p[1] = static_cast<uint8_t>(TIFFGetG(word));
        p[2] = static_cast<uint8_t>(TIFFGetB(word));
        p[3] = static_cast<uint8_t>(TIFFGetA(word));
    }
    return Orient(picture, orientation) ? std::string() : std::string(kNoMemory);
}
