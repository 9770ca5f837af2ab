#include "image_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "auto_palette.h"
#include "png_decode.h"
#include "write_file.h"

namespace {

// Enough rows for every worker to have some, in a strip small beside the
// image itself: the strip is copied out of libgd's rows and its indices
// back into the palette image's.
uint32_t StripRows(uint32_t width, uint32_t height) {
    const uint32_t rows = std::max<uint32_t>(64, static_cast<uint32_t>((uint64_t{1} << 20) / std::max(width, 1u)));
    return std::min(rows, height);
}

void SetReason(FileError* error, const char* path, const std::string& reason) {
    error->path = path;
    error->message = path ? std::string(path) + ": " + reason : reason;
}

}  // namespace

gdImagePtr LoadPng(const char* path, std::string* reason, FileError* error) {
    FileError what;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    FILE* in = fd < 0 ? nullptr : fdopen(fd, "rb");
    gdImagePtr image = nullptr;
    if (!in) {
        what.errno_value = errno;
        if (fd >= 0) close(fd);
        *reason = std::strerror(what.errno_value);
    } else {
        DecodedPng png = DecodePng(in);
        std::fclose(in);
        image = png.image;
        what.errno_value = png.errno_value;
        what.no_memory = png.no_memory;
        *reason = png.reason;
    }
    if (!image && error) {
        SetReason(&what, path, *reason);
        *error = std::move(what);
    }
    return image;
}

gdImagePtr DitherDecoded(gdImagePtr source, const uint32_t* colours, size_t count, DitherStep step,
                         FileError* error) {
    const uint32_t width = gdImageSX(source);
    const uint32_t height = gdImageSY(source);
    gdImagePtr output = gdImageCreate(width, height);
    if (!output) {
        error->no_memory = true;
        error->message = "not enough memory for the output image";
        return nullptr;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint32_t c = colours[i];
        gdImageColorAllocate(output, c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF);
    }
    const uint32_t strip = StripRows(width, height);
    std::vector<uint8_t> rgba(size_t{width} * strip * 4);
    std::vector<uint8_t> indices(size_t{width} * strip);
    for (uint32_t top = 0; top < height; top += strip) {
        const uint32_t rows = std::min(strip, height - top);
        for (uint32_t y = 0; y < rows; ++y) {
            uint8_t* p = rgba.data() + size_t{y} * width * 4;
            for (uint32_t x = 0; x < width; ++x, p += 4) {
                const int pixel = gdImageGetTrueColorPixel(source, x, top + y);
                p[0] = static_cast<uint8_t>(gdTrueColorGetRed(pixel));
                p[1] = static_cast<uint8_t>(gdTrueColorGetGreen(pixel));
                p[2] = static_cast<uint8_t>(gdTrueColorGetBlue(pixel));
                p[3] = static_cast<uint8_t>((gdAlphaMax - gdTrueColorGetAlpha(pixel)) * 255 / gdAlphaMax);
            }
        }
        const PixelBlock block{rgba.data(), 4, size_t{width} * 4, width, rows, 0, top, indices.data(), width};
        if (const int code = step.run(step.context, block, &error->message)) {
            error->step_code = code;
            gdImageDestroy(output);
            return nullptr;
        }
        for (uint32_t y = 0; y < rows; ++y)
            std::memcpy(output->pixels[top + y], indices.data() + size_t{y} * width, width);
    }
    return output;
}

std::unique_ptr<Palette> PaletteOfImage(gdImagePtr image, size_t n) {
    const uint32_t width = gdImageSX(image), height = gdImageSY(image);
    ColourHistogram histogram;
    std::vector<uint8_t> row(size_t{width} * 3);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const int c = gdImageGetTrueColorPixel(image, x, y);
            row[3 * x] = gdTrueColorGetRed(c);
            row[3 * x + 1] = gdTrueColorGetGreen(c);
            row[3 * x + 2] = gdTrueColorGetBlue(c);
        }
        AddPixels(&histogram, row.data(), 3, row.size(), width, 1, false);
    }
    const std::vector<uint32_t> colours = PaletteFromHistogram(histogram, n);
    std::string reason;
    return MakePalette(colours.data(), colours.size(), &reason);
}

bool WriteDithered(gdImagePtr source, const uint32_t* colours, size_t count, DitherStep step,
                   const char* output_path, FileError* error) {
    const std::unique_ptr<gdImage, void (*)(gdImagePtr)> output(DitherDecoded(source, colours, count, step, error),
                                                                gdImageDestroy);
    if (!output) return false;

    // Encoding into memory first means a failed encode never touches the
    // output path, and the file is written in one piece afterwards.
    int size = 0;
    void* png = gdImagePngPtr(output.get(), &size);
    if (!png) {
        error->no_memory = true;
        SetReason(error, output_path, "could not encode the PNG image");
        return false;
    }
    std::string reason;
    errno = 0;
    const bool written = WriteAll(output_path, png, static_cast<size_t>(size), &reason);
    const int write_errno = errno;
    gdFree(png);
    if (!written) {
        error->errno_value = write_errno;
        SetReason(error, output_path, reason);
    }
    return written;
}

bool ConvertFile(const char* input_path, const char* output_path, const Palette& given, size_t auto_colours,
                 const Strategy& strategy, FileError* error) {
    std::string reason;
    const std::unique_ptr<gdImage, void (*)(gdImagePtr)> source(LoadPng(input_path, &reason, error),
                                                                gdImageDestroy);
    if (!source) return false;
    const std::unique_ptr<Palette> chosen = auto_colours ? PaletteOfImage(source.get(), auto_colours) : nullptr;
    const StrategyOnPalette step{&strategy, chosen ? chosen.get() : &given};
    return WriteDithered(source.get(), step.palette->colours.data(), step.palette->size(), StrategyStep(step),
                         output_path, error);
}
