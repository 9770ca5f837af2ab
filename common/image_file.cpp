#include "image_file.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "auto_palette.h"
#include "colour_model.h"
#include "image_decode.h"
#include "pixel_size.h"
#include "png_encode.h"
#include "row_loop.h"
#include "write_file.h"

namespace {

void SetReason(FileError* error, const char* path, const std::string& reason) {
    error->path = path;
    error->message = path ? std::string(path) + ": " + reason : reason;
}

}  // namespace

std::unique_ptr<Picture> LoadPicture(const char* path, std::string* reason, FileError* error) {
    FileError what;
    // "-" is standard input, read through a stream of its own so that the
    // process's stdin is left open.
    const bool standard_input = std::strcmp(path, "-") == 0;
    const int fd = standard_input ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0) : open(path, O_RDONLY | O_CLOEXEC);
    FILE* in = fd < 0 ? nullptr : fdopen(fd, "rb");
    std::unique_ptr<Picture> picture;
    if (!in) {
        what.errno_value = errno;
        if (fd >= 0) close(fd);
        *reason = std::strerror(what.errno_value);
    } else {
        DecodedPng decoded = DecodeImageFile(in);
        std::fclose(in);
        picture = std::move(decoded.image);
        what.errno_value = decoded.errno_value;
        what.no_memory = decoded.no_memory;
        *reason = decoded.reason;
    }
    if (!picture && error) {
        SetReason(&what, path, *reason);
        *error = std::move(what);
    }
    return picture;
}

LoopStatus DitherPicture(const Picture& source, const Palette& palette, const Strategy& strategy, unsigned threads,
                         bool transparency, std::vector<uint8_t>* indices, Progress* progress) {
    const uint32_t width = source.width, height = source.height;
    std::vector<const uint8_t*> source_rows;
    std::vector<uint8_t*> index_rows;
    try {
        indices->assign(size_t{width} * height, 0);
        source_rows.resize(height);
        index_rows.resize(height);
    } catch (const std::bad_alloc&) {
        return LoopStatus::kOutOfMemory;
    }
    for (uint32_t y = 0; y < height; ++y) {
        source_rows[y] = source.Row(y);
        index_rows[y] = indices->data() + size_t{y} * width;
    }
    const PixelBlock block = {source_rows.data(), PixelForm::kRgba, index_rows.data(), width, height, 0, 0,
                              transparency ? static_cast<int>(palette.size()) : -1, progress};
    return DitherBlock(block, palette, strategy, threads);
}

bool EncodeDithered(const std::vector<uint8_t>& indices, uint32_t width, uint32_t height, const Palette& palette,
                    bool transparency, std::vector<uint8_t>* png, std::string* reason) {
    // The transparent entry after the palette's own colours, so that their
    // indices stay theirs.
    std::vector<uint32_t> colours(palette.colours.begin(), palette.colours.begin() + palette.size());
    if (transparency) colours.push_back(0);
    const PaletteImage image = {width, height, indices.data(), colours.data(), colours.size(),
                                transparency ? static_cast<int>(palette.size()) : -1};
    return EncodePalettePng(image, png, reason);
}

std::unique_ptr<Palette> PaletteOfImage(const Picture& picture, size_t n, bool transparency) {
    ColourHistogram histogram;
    AddPixels(&histogram, picture.rgba.data(), 4, size_t{picture.width} * 4, picture.width, picture.height,
              transparency);
    const std::vector<uint32_t> colours = PaletteFromHistogram(histogram, n);
    std::string reason;
    return MakePalette(colours.data(), colours.size(), &reason);
}

// The picture averaged over n x n blocks, as -s N asks.
std::unique_ptr<Picture> Reduced(const Picture& source, unsigned n) {
    auto reduced = std::make_unique<Picture>();
    reduced->width = ReducedSide(source.width, n);
    reduced->height = ReducedSide(source.height, n);
    reduced->rgba.resize(size_t{reduced->width} * reduced->height * 4);
    AverageBlocks(source.rgba.data(), 4, size_t{source.width} * 4, source.width, source.height, n,
                  reduced->rgba.data(), size_t{reduced->width} * 4);
    return reduced;
}

bool ConvertPicture(std::unique_ptr<Picture> source, const Palette& given, const Strategy& strategy,
                    const od_options& options, std::vector<uint8_t>* png, std::string* reason, bool* cancelled) {
    const size_t auto_colours = options.auto_colours;
    const unsigned threads = static_cast<unsigned>(options.threads);
    const bool transparency = options.transparency != 0;
    // The palette is chosen from the reduced picture too.
    if (options.pixel_size > 1) source = Reduced(*source, options.pixel_size);
    const std::unique_ptr<Palette> chosen =
        auto_colours ? PaletteOfImage(*source, auto_colours, transparency) : nullptr;
    const Palette& palette = chosen ? *chosen : given;
    std::vector<uint8_t> indices;
    Progress progress{options.progress, options.progress_data};
    const LoopStatus status = DitherPicture(*source, palette, strategy, threads, transparency, &indices,
                                            options.progress ? &progress : nullptr);
    if (cancelled) *cancelled = status == LoopStatus::kCancelled;
    if (status == LoopStatus::kCancelled) {
        *reason = "cancelled by the progress callback";
        return false;
    }
    if (status != LoopStatus::kDone) {
        *reason = "out of memory";
        return false;
    }
    const uint32_t width = source->width, height = source->height;
    source.reset();
    return EncodeDithered(indices, width, height, palette, transparency, png, reason);
}

bool ConvertFile(const char* input_path, const char* output_path, const Palette& given, const Strategy& strategy,
                 const od_options& options, FileError* error) {
    std::string reason;
    std::unique_ptr<Picture> source = LoadPicture(input_path, &reason, error);
    if (!source) return false;
    // Encoding into memory first means a failed encode never touches the
    // output path, and the file is written in one piece afterwards.
    std::vector<uint8_t> png;
    bool cancelled = false;
    if (!ConvertPicture(std::move(source), given, strategy, options, &png, &reason, &cancelled)) {
        error->cancelled = cancelled;
        error->no_memory = !cancelled;
        error->message = cancelled ? reason : std::string(input_path) + ": " + reason;
        return false;
    }
    errno = 0;
    const bool written = WriteAll(output_path, png.data(), png.size(), &reason);
    if (!written) {
        error->errno_value = errno;
        SetReason(error, output_path, reason);
    }
    return written;
}
