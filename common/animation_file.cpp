#include "animation_file.h"

#include <cerrno>
#include <climits>
#include <linux/limits.h>
#include <cstdio>
#include <cstring>
#include <functional>
#include <strings.h>

#include <fcntl.h>
#include <unistd.h>

#include "auto_palette.h"
#include "pixel_size.h"
#include "row_loop.h"
#include "write_file.h"

namespace {

void SetReason(FileError* error, const char* path, const std::string& reason) {
    error->path = path;
    error->message = path ? std::string(path) + ": " + reason : reason;
}

struct ClipFrame {
    const uint8_t* rgba;
    uint32_t width, height, delay_ms, plays;
};

// Every frame of every input in order, one at a time; false with the error
// when an input cannot be read or does not fit the clip, or when `use`
// fails (it fills in the error itself).
// Standard input ("-") is read once, and kept for a second pass.
struct StandardInput {
    bool read = false;
    std::vector<uint8_t> bytes;
};

bool InputBytes(const char* input, StandardInput* standard_input, std::vector<uint8_t>* bytes, FileError* error) {
    if (std::strcmp(input, "-") != 0) return ReadWholeFile(input, bytes, error);
    if (!standard_input->read && !ReadWholeFile(input, &standard_input->bytes, error)) return false;
    standard_input->read = true;
    *bytes = standard_input->bytes;
    return true;
}

bool ForEachFrame(const std::vector<const char*>& inputs, StandardInput* standard_input, FileError* error,
                  const std::function<bool(const ClipFrame&)>& use) {
    uint64_t frames = 0;
    uint32_t width = 0, height = 0;
    for (const char* input : inputs) {
        std::vector<uint8_t> bytes;
        if (!InputBytes(input, standard_input, &bytes, error)) return false;
        FrameError why;
        AnimationPtr reader = OpenAnimation(std::move(bytes), &why);
        for (ClipFrame frame{}; reader;) {
            if (!NextFrame(reader.get(), &frame.rgba, &frame.delay_ms, &why)) break;
            frame.width = AnimationWidth(*reader);
            frame.height = AnimationHeight(*reader);
            frame.plays = inputs.size() > 1 ? 0 : AnimationPlays(*reader);
            if (frames == 0) {
                width = frame.width;
                height = frame.height;
            } else if (frame.width != width || frame.height != height) {
                SetReason(error, input, std::to_string(frame.width) + " x " + std::to_string(frame.height) +
                                            " pixels, where the clip's frames are " + std::to_string(width) +
                                            " x " + std::to_string(height));
                return false;
            }
            ++frames;
            if (frames > kMaxFrames || frames * width * height > kMaxClipPixels) {
                SetReason(error, input, "clip too large (at most " + std::to_string(kMaxFrames) + " frames and " +
                                            std::to_string(kMaxClipPixels) + " pixels in all)");
                return false;
            }
            if (!use(frame)) return false;
        }
        if (!why.reason.empty()) {
            error->no_memory = why.no_memory;
            SetReason(error, input, why.reason);
            return false;
        }
    }
    return true;
}

}  // namespace

AnimationFormat FormatOfPath(const char* path) {
    const size_t n = std::strlen(path);
    return n >= 4 && strcasecmp(path + n - 4, ".gif") == 0 ? AnimationFormat::kGif : AnimationFormat::kApng;
}

bool ReadWholeFile(const char* path, std::vector<uint8_t>* bytes, FileError* error) {
    // "-" is standard input, through a descriptor of its own that is closed
    // after, leaving the process's own open.
    const int fd = std::strcmp(path, "-") == 0 ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                               : open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error->errno_value = errno;
        SetReason(error, path, std::strerror(errno));
        return false;
    }
    bytes->clear();
    for (;;) {
        if (bytes->size() > size_t{INT_MAX}) {
            close(fd);
            SetReason(error, path, "file too large (over " + std::to_string(INT_MAX) + " bytes)");
            return false;
        }
        const size_t at = bytes->size();
        bytes->resize(at + (size_t{1} << 20));
        const ssize_t got = read(fd, bytes->data() + at, bytes->size() - at);
        if (got < 0 && errno == EINTR) {
            bytes->resize(at);
            continue;
        }
        if (got < 0) {
            error->errno_value = errno;
            close(fd);
            SetReason(error, path, std::strerror(error->errno_value));
            return false;
        }
        bytes->resize(at + static_cast<size_t>(got));
        if (got == 0) break;
    }
    close(fd);
    return true;
}

bool ExpandFramePattern(const char* argument, std::vector<std::string>* names, std::string* reason) {
    names->clear();
    const std::string text = argument;
    const size_t percent = text.find('%');
    if (percent == std::string::npos || access(argument, F_OK) == 0) return true;
    size_t end = percent + 1;
    while (end < text.size() && end - percent <= 3 && text[end] >= '0' && text[end] <= '9') ++end;
    if (end >= text.size() || text[end] != 'd' || text.find('%', end) != std::string::npos) return true;
    const std::string format = text.substr(0, end) + "d" + text.substr(end + 1);
    auto name = [&](unsigned long long i) {
        char buffer[PATH_MAX];
        std::snprintf(buffer, sizeof buffer, format.c_str(), static_cast<int>(i));
        return std::string(buffer);
    };
    for (unsigned long long i = access(name(0).c_str(), F_OK) == 0 ? 0 : 1;
         access(name(i).c_str(), F_OK) == 0 && names->size() <= kMaxFrames; ++i)
        names->push_back(name(i));
    if (names->empty()) *reason = text + ": no file of the sequence (" + name(0) + " or " + name(1) + ")";
    return !names->empty();
}

bool ConvertAnimation(const std::vector<const char*>& inputs, const char* output_path, const Palette& given,
                      const Strategy& strategy, const od_options& options, FileError* error) {
    const size_t auto_colours = options.auto_colours;
    const unsigned threads = static_cast<unsigned>(options.threads);
    const bool transparency = options.transparency != 0;
    // With -s each frame is averaged first, as a still picture is.
    const unsigned n = options.pixel_size > 1 ? options.pixel_size : 1;
    std::vector<uint8_t> reduced;
    StandardInput standard_input;
    auto each_frame = [&](const std::function<bool(const ClipFrame&)>& use) {
        return ForEachFrame(inputs, &standard_input, error, [&](const ClipFrame& frame) {
            if (n == 1) return use(frame);
            ClipFrame small = frame;
            small.width = ReducedSide(frame.width, n);
            small.height = ReducedSide(frame.height, n);
            reduced.resize(size_t{small.width} * small.height * 4);
            AverageBlocks(frame.rgba, 4, size_t{frame.width} * 4, frame.width, frame.height, n, reduced.data(),
                          size_t{small.width} * 4);
            small.rgba = reduced.data();
            return use(small);
        });
    };
    std::unique_ptr<Palette> chosen;
    if (auto_colours) {
        ColourHistogram histogram;
        const bool gathered = each_frame([&](const ClipFrame& frame) {
            AddPixels(&histogram, frame.rgba, 4, size_t{frame.width} * 4, frame.width, frame.height, transparency);
            return true;
        });
        if (!gathered) return false;
        const std::vector<uint32_t> colours = PaletteFromHistogram(histogram, auto_colours, threads);
        std::string reason;
        chosen = MakePalette(colours.data(), colours.size(), &reason);
        if (!chosen) {
            SetReason(error, nullptr, reason);
            return false;
        }
    }
    const Palette& palette = chosen ? *chosen : given;

    AnimationWriterPtr writer;
    Progress progress{options.progress, options.progress_data};
    std::vector<uint8_t> indices;
    std::vector<const uint8_t*> source_rows;
    std::vector<uint8_t*> index_rows;
    const bool dithered = each_frame([&](const ClipFrame& frame) {
        if (!writer) {
            writer = StartAnimation(FormatOfPath(output_path), frame.width, frame.height, palette.colours,
                                    transparency, frame.plays);
            indices.resize(size_t{frame.width} * frame.height);
            source_rows.resize(frame.height);
            index_rows.resize(frame.height);
            for (uint32_t y = 0; y < frame.height; ++y) index_rows[y] = indices.data() + size_t{y} * frame.width;
        }
        for (uint32_t y = 0; y < frame.height; ++y) source_rows[y] = frame.rgba + size_t{y} * frame.width * 4;
        const PixelBlock block = {source_rows.data(), PixelForm::kRgba, index_rows.data(), frame.width,
                                  frame.height, 0, 0, transparency ? static_cast<int>(palette.size()) : -1,
                                  options.progress ? &progress : nullptr};
        const LoopStatus status = DitherBlock(block, palette, strategy, threads);
        if (status == LoopStatus::kCancelled) {
            error->cancelled = true;
            SetReason(error, nullptr, "cancelled by the progress callback");
            return false;
        }
        if (status != LoopStatus::kDone) {
            error->no_memory = true;
            SetReason(error, nullptr, "out of memory");
            return false;
        }
        std::string reason;
        if (!AppendFrame(writer.get(), indices.data(), frame.width, frame.delay_ms, &reason)) {
            error->no_memory = true;
            SetReason(error, output_path, reason);
            return false;
        }
        return true;
    });
    if (!dithered) return false;
    std::vector<uint8_t> file;
    std::string reason;
    if (!writer || !FinishAnimation(writer.get(), &file, &reason)) {
        SetReason(error, output_path, writer ? reason : "no frame to write");
        return false;
    }
    errno = 0;
    if (!WriteAll(output_path, file.data(), file.size(), &reason)) {
        error->errno_value = errno;
        SetReason(error, output_path, reason);
        return false;
    }
    return true;
}
