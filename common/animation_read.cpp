#include "animation_read.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <webp/decode.h>
#include <webp/demux.h>

#include "animation_parts.h"
#include "image_decode.h"

namespace {

std::string Size(uint64_t width, uint64_t height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

bool CanvasWithinLimits(uint64_t width, uint64_t height, uint64_t max_pixels, FrameError* error) {
    if (width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height <= max_pixels)
        return true;
    error->too_large = width > 0 && height > 0;
    error->reason = error->too_large ? "image too large (" + Size(width, height) + "; at most " +
                                           std::to_string(max_pixels) + " pixels and " +
                                           std::to_string(kMaxSide) + " a side)"
                                     : "damaged file (a canvas of " + Size(width, height) + ")";
    return false;
}

// libwebp's decoder composes every frame itself, blending and disposal
// included, onto a canvas that starts transparent.
bool OpenWebp(AnimationReader* reader, FrameError* error) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(reader->bytes.data(), reader->bytes.size(), &features) != VP8_STATUS_OK) {
        error->reason = "damaged WebP file (no image size in its header)";
        return false;
    }
    if (!CanvasWithinLimits(features.width, features.height, reader->max_pixels, error)) return false;
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
        error->reason = "libwebp is not the version built against";
        return false;
    }
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData data = {reader->bytes.data(), reader->bytes.size()};
    reader->webp = WebPAnimDecoderNew(&data, &options);
    WebPAnimInfo info;
    if (!reader->webp || !WebPAnimDecoderGetInfo(reader->webp, &info)) {
        error->reason = "damaged WebP file (its frames cannot be read)";
        return false;
    }
    reader->width = info.canvas_width;
    reader->height = info.canvas_height;
    reader->plays = info.loop_count;
    if (!CanvasWithinLimits(reader->width, reader->height, reader->max_pixels, error)) return false;
    if (info.frame_count > kMaxFrames ||
        uint64_t{info.frame_count} * reader->width * reader->height > kMaxClipPixels) {
        error->too_large = true;
        error->reason = "clip too large (" + std::to_string(info.frame_count) + " frames of " +
                        Size(reader->width, reader->height) + "; at most " + std::to_string(kMaxFrames) +
                        " frames and " + std::to_string(kMaxClipPixels) + " pixels in all)";
        return false;
    }
    return true;
}

bool NextWebpFrame(AnimationReader* reader, uint32_t* delay_ms, FrameError* error) {
    if (!WebPAnimDecoderHasMoreFrames(reader->webp)) return false;
    uint8_t* pixels = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(reader->webp, &pixels, &timestamp)) {
        error->reason = "damaged WebP file (frame " + std::to_string(reader->frames_read + 1) + " cannot be read)";
        return false;
    }
    std::memcpy(reader->canvas.data(), pixels, reader->canvas.size());
    *delay_ms = ShownDelay(timestamp > reader->webp_time ? uint64_t(timestamp - reader->webp_time) : 0);
    reader->webp_time = timestamp;
    return true;
}

}  // namespace

bool DecodeStill(const uint8_t* bytes, size_t size, uint64_t max_pixels, uint32_t* width, uint32_t* height,
                 std::vector<uint8_t>* rgba, FrameError* error) {
    FILE* memory = size ? fmemopen(const_cast<uint8_t*>(bytes), size, "rb") : nullptr;
    if (!memory) {
        error->reason = size ? std::strerror(errno) : std::string("not a ") + kKindsRead + " file";
        return false;
    }
    DecodedPng decoded = DecodeImageFile(memory, max_pixels);
    std::fclose(memory);
    if (!decoded.image) {
        error->reason = decoded.reason;
        error->too_large = decoded.too_large;
        error->no_memory = decoded.no_memory;
        return false;
    }
    *width = decoded.image->width;
    *height = decoded.image->height;
    *rgba = std::move(decoded.image->rgba);
    return true;
}

void AnimationDeleter::operator()(AnimationReader* reader) const {
    if (reader->gif) CloseGif(reader);
    if (reader->webp) WebPAnimDecoderDelete(reader->webp);
    delete reader;
}

AnimationPtr OpenAnimation(std::vector<uint8_t> bytes, FrameError* error, uint64_t max_pixels) {
    AnimationPtr reader(new AnimationReader);
    reader->max_pixels = max_pixels;
    reader->bytes = std::move(bytes);
    const ImageKind kind = SniffImage(reader->bytes.data(), reader->bytes.size());
    bool opened = false;
    if (kind == ImageKind::kGif) {
        reader->kind = ClipKind::kGif;
        opened = OpenGif(reader.get(), error);
    } else if (kind == ImageKind::kWebp) {
        reader->kind = ClipKind::kWebp;
        opened = OpenWebp(reader.get(), error);
    } else if (kind == ImageKind::kPng) {
        reader->kind = ClipKind::kApng;
        opened = OpenApng(reader.get(), error);
        if (!opened && error->reason.empty()) reader->kind = ClipKind::kStill;
    } else if (kind == ImageKind::kUnknown) {
        error->reason = std::string("not a ") + kKindsRead + " file";
        return nullptr;
    }
    if (reader->kind == ClipKind::kStill) {
        // Decoded now, once: its size is the canvas.
        opened = DecodeStill(reader->bytes.data(), reader->bytes.size(), max_pixels, &reader->width,
                             &reader->height, &reader->canvas, error);
        if (opened) reader->bytes = std::vector<uint8_t>();
        return opened ? std::move(reader) : nullptr;
    }
    if (!opened) return nullptr;
    if (!CanvasWithinLimits(reader->width, reader->height, reader->max_pixels, error)) return nullptr;
    reader->canvas.assign(size_t{reader->width} * reader->height * 4, 0);
    return reader;
}

uint32_t AnimationWidth(const AnimationReader& reader) { return reader.width; }
uint32_t AnimationHeight(const AnimationReader& reader) { return reader.height; }
uint32_t AnimationPlays(const AnimationReader& reader) { return reader.plays; }

bool WithinClipLimits(const AnimationReader& reader, FrameError* error) {
    const uint64_t frames = reader.frames_read + 1;
    const uint64_t canvas = uint64_t{reader.width} * reader.height;
    if (frames <= kMaxFrames && frames * canvas <= kMaxClipPixels) return true;
    error->too_large = true;
    error->reason = "clip too large (more than " +
                    std::to_string(frames <= kMaxFrames ? kMaxClipPixels / canvas : kMaxFrames) + " frames of " +
                    Size(reader.width, reader.height) + "; at most " + std::to_string(kMaxFrames) + " frames and " +
                    std::to_string(kMaxClipPixels) + " pixels in all)";
    return false;
}

bool NextFrame(AnimationReader* reader, const uint8_t** rgba, uint32_t* delay_ms, FrameError* error) {
    *error = FrameError{};
    bool got = false;
    switch (reader->kind) {
        case ClipKind::kStill:
            got = reader->frames_read == 0;
            *delay_ms = kShortDelayShown;
            break;
        case ClipKind::kGif: got = NextGifFrame(reader, delay_ms, error); break;
        case ClipKind::kApng: got = NextApngFrame(reader, delay_ms, error); break;
        case ClipKind::kWebp:
            got = WithinClipLimits(*reader, error) && NextWebpFrame(reader, delay_ms, error);
            break;
    }
    if (!got) return false;
    ++reader->frames_read;
    *rgba = reader->canvas.data();
    return true;
}

void RewindAnimation(AnimationReader* reader) {
    reader->frames_read = 0;
    reader->last_disposal = Disposal::kNone;
    reader->last_rect = FrameRect{};
    if (reader->kind == ClipKind::kStill) return;
    std::fill(reader->canvas.begin(), reader->canvas.end(), 0);
    reader->saved = std::vector<uint8_t>();
    if (reader->kind == ClipKind::kWebp) {
        WebPAnimDecoderReset(reader->webp);
        reader->webp_time = 0;
    } else if (reader->kind == ClipKind::kGif) {
        // The loop count read beside the frames stays known.
        const uint32_t plays = reader->plays;
        CloseGif(reader);
        FrameError ignored;
        OpenGif(reader, &ignored);  // it opened the same bytes before
        reader->plays = plays;
    } else {
        FrameError ignored;
        OpenApng(reader, &ignored);
    }
}

FrameRect ClipRect(const AnimationReader& reader, int64_t x, int64_t y, int64_t width, int64_t height) {
    const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
    const int64_t right = std::min<int64_t>(x + width, reader.width);
    const int64_t bottom = std::min<int64_t>(y + height, reader.height);
    if (right <= left || bottom <= top) return FrameRect{};
    return {static_cast<uint32_t>(left), static_cast<uint32_t>(top), static_cast<uint32_t>(right - left),
            static_cast<uint32_t>(bottom - top)};
}

void ApplyDisposal(AnimationReader* reader) {
    const FrameRect& r = reader->last_rect;
    const size_t row = size_t{reader->width} * 4;
    if (reader->last_disposal == Disposal::kBackground) {
        for (uint32_t y = r.y; y < r.y + r.height; ++y)
            std::memset(reader->canvas.data() + y * row + size_t{r.x} * 4, 0, size_t{r.width} * 4);
    } else if (reader->last_disposal == Disposal::kPrevious) {
        std::swap(reader->canvas, reader->saved);
    }
    reader->last_disposal = Disposal::kNone;
}

void StartFrame(AnimationReader* reader, const FrameRect& rect, Disposal disposal) {
    ApplyDisposal(reader);
    if (disposal == Disposal::kPrevious) reader->saved = reader->canvas;
    reader->last_rect = rect;
    reader->last_disposal = disposal;
}
