#include "image_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "png_decode.h"
#include "row_loop.h"
#include "write_file.h"

namespace {

// libgd reports encoding trouble on stderr by itself; the driver prints one
// line of its own instead, so libgd's words are dropped.
void QuietGd(int, const char*, va_list) {}

}  // namespace

gdImagePtr LoadPng(const char* path, std::string* reason) {
    FILE* in = std::fopen(path, "rb");
    if (!in) {
        *reason = std::strerror(errno);
        return nullptr;
    }
    DecodedPng png = DecodePng(in);
    std::fclose(in);
    *reason = png.reason;
    return png.image;
}

bool ConvertFile(const char* input_path, const char* output_path, const Palette& palette,
                 const Strategy& strategy, std::string* message) {
    static const bool quiet = (gdSetErrorMethod(QuietGd), true);
    (void)quiet;
    std::string reason;
    gdImagePtr source = LoadPng(input_path, &reason);
    if (!source) {
        *message = std::string(input_path) + ": " + reason;
        return false;
    }
    gdImagePtr output = DitherImage(source, palette, strategy);
    if (!output) {
        gdImageDestroy(source);
        *message = std::string(input_path) + ": image too large to allocate";
        return false;
    }

    // Encoding into memory first means a failed encode never touches the
    // output path, and the file is written in one piece afterwards.
    int size = 0;
    void* png = gdImagePngPtr(output, &size);
    bool written = false;
    if (!png) {
        reason = "could not encode the PNG image";
    } else {
        written = WriteAll(output_path, png, static_cast<size_t>(size), &reason);
        gdFree(png);
    }
    gdImageDestroy(output);
    gdImageDestroy(source);
    if (!written) *message = std::string(output_path) + ": " + reason;
    return written;
}
