#include "image_file.h"

#include <cerrno>
#include <memory>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "auto_palette.h"
#include "colour_model.h"
#include "image_decode.h"
#include "png_encode.h"
#include "row_loop.h"
#include "write_file.h"

namespace {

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
        DecodedPng png = DecodeImageFile(in);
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

gdImagePtr DitherImage(gdImagePtr source, const Palette& palette, const Strategy& strategy,
                       unsigned threads, bool transparency) {
    const uint32_t width = gdImageSX(source);
    const uint32_t height = gdImageSY(source);
    gdImagePtr output = gdImageCreate(width, height);
    if (!output) return nullptr;
    for (unsigned i = 0; i < palette.size(); ++i) {
        const uint32_t c = palette.colours[i];
        gdImageColorAllocate(output, Red(c), Green(c), Blue(c));
    }
    // After the palette's own colours, so that their indices stay theirs;
    // the PNG's tRNS marks it (EncodePngWithTransparentEntry).
    if (transparency) gdImageColorAllocate(output, 0, 0, 0);
    gdImagePtr truecolour = source;
    if (!gdImageTrueColor(source)) {
        truecolour = gdImageCreateTrueColor(width, height);
        if (!truecolour) {
            gdImageDestroy(output);
            return nullptr;
        }
        // Not gdImageCopy, which leaves the transparent index's pixels out.
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) truecolour->tpixels[y][x] = gdImageGetTrueColorPixel(source, x, y);
    }
    const PixelBlock block = {reinterpret_cast<const uint8_t* const*>(truecolour->tpixels), PixelForm::kWord,
                              output->pixels, width, height, 0, 0,
                              transparency ? static_cast<int>(palette.size()) : -1};
    const LoopStatus status = DitherBlock(block, palette, strategy, threads);
    if (truecolour != source) gdImageDestroy(truecolour);
    if (status != LoopStatus::kDone) {
        gdImageDestroy(output);
        return nullptr;
    }
    return output;
}


std::unique_ptr<Palette> PaletteOfImage(gdImagePtr image, size_t n, bool transparency) {
    const uint32_t width = gdImageSX(image), height = gdImageSY(image);
    ColourHistogram histogram;
    std::vector<uint8_t> row(size_t{width} * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const int c = gdImageGetTrueColorPixel(image, x, y);
            row[4 * x] = gdTrueColorGetRed(c);
            row[4 * x + 1] = gdTrueColorGetGreen(c);
            row[4 * x + 2] = gdTrueColorGetBlue(c);
            // libgd's 0 (opaque) to 127, on the 8-bit scale that AddPixels reads.
            row[4 * x + 3] = static_cast<uint8_t>((gdAlphaMax - gdTrueColorGetAlpha(c)) * 255 / gdAlphaMax);
        }
        AddPixels(&histogram, row.data(), 4, row.size(), width, 1, transparency);
    }
    const std::vector<uint32_t> colours = PaletteFromHistogram(histogram, n);
    std::string reason;
    return MakePalette(colours.data(), colours.size(), &reason);
}

bool ConvertFile(const char* input_path, const char* output_path, const Palette& given, const Strategy& strategy,
                 const od_options& options, FileError* error) {
    const size_t auto_colours = options.auto_colours;
    const unsigned threads = static_cast<unsigned>(options.threads);
    const bool transparency = options.transparency != 0;
    std::string reason;
    const std::unique_ptr<gdImage, void (*)(gdImagePtr)> source(LoadPng(input_path, &reason, error),
                                                                gdImageDestroy);
    if (!source) return false;
    const std::unique_ptr<Palette> chosen =
        auto_colours ? PaletteOfImage(source.get(), auto_colours, transparency) : nullptr;
    const Palette& palette = chosen ? *chosen : given;
    const std::unique_ptr<gdImage, void (*)(gdImagePtr)> output(
        DitherImage(source.get(), palette, strategy, threads, transparency), gdImageDestroy);
    if (!output) {
        error->no_memory = true;
        error->message = std::string(input_path) + ": out of memory";
        return false;
    }

    // Encoding into memory first means a failed encode never touches the
    // output path, and the file is written in one piece afterwards.
    std::vector<uint8_t> with_entry;
    int size = 0;
    void* png = nullptr;
    if (transparency) {
        if (!EncodePngWithTransparentEntry(output.get(), static_cast<int>(palette.size()), &with_entry, &reason)) {
            error->no_memory = true;
            SetReason(error, output_path, reason);
            return false;
        }
    } else if (!(png = gdImagePngPtr(output.get(), &size))) {
        error->no_memory = true;
        SetReason(error, output_path, "could not encode the PNG image");
        return false;
    }
    errno = 0;
    const bool written = png ? WriteAll(output_path, png, static_cast<size_t>(size), &reason)
                             : WriteAll(output_path, with_entry.data(), with_entry.size(), &reason);
    const int write_errno = errno;
    if (png) gdFree(png);
    if (!written) {
        error->errno_value = write_errno;
        SetReason(error, output_path, reason);
    }
    return written;
}
