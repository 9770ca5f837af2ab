// APNG frames: the acTL, fcTL and fdAT chunks read here, each frame's
// pixels by the still PNG decoder (a PNG of the frame's size made of the
// file's header, palette and transparency and the frame's data), then
// blended and disposed of as the format defines. Sequence numbers must run
// 0, 1, 2, ... and every frame must lie inside the canvas; a file that
// breaks either is refused.
#include <cstring>

#include <zlib.h>

#include "animation_parts.h"

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t Be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void PutBe32(std::vector<uint8_t>* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

struct Chunk {
    bool found = false;
    char type[5] = {};
    const uint8_t* data = nullptr;
    uint32_t length = 0;
};

bool Damaged(FrameError* error, const std::string& why) {
    error->reason = "damaged APNG file (" + why + ")";
    return false;
}

// The chunk at *at, its CRC checked, and *at moved past it.
bool ReadChunk(const std::vector<uint8_t>& bytes, size_t* at, Chunk* chunk, FrameError* error) {
    if (bytes.size() - *at < 12) return Damaged(error, "cut short");
    const uint32_t length = Be32(bytes.data() + *at);
    if (length > bytes.size() - *at - 12) return Damaged(error, "cut short");
    const uint8_t* type = bytes.data() + *at + 4;
    const uint32_t crc = Be32(type + 4 + length);
    if (crc32(crc32(0, nullptr, 0), type, length + 4) != crc)
        return Damaged(error, std::string(reinterpret_cast<const char*>(type), 4) + " chunk with a bad CRC");
    std::memcpy(chunk->type, type, 4);
    chunk->data = type + 4;
    chunk->length = length;
    chunk->found = true;
    *at += size_t{length} + 12;
    return true;
}

bool Is(const Chunk& chunk, const char* type) { return std::memcmp(chunk.type, type, 4) == 0; }

void PutChunk(std::vector<uint8_t>* out, const char* type, const uint8_t* data, size_t length) {
    PutBe32(out, static_cast<uint32_t>(length));
    const size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data, data + length);
    PutBe32(out, crc32(crc32(0, nullptr, 0), out->data() + start, static_cast<uInt>(length + 4)));
}

struct FrameControl {
    uint32_t width, height, x, y;
    uint32_t delay_ms;
    Disposal disposal;
    bool blend_over;
};

bool ReadControl(AnimationReader* reader, const Chunk& chunk, bool default_image, FrameControl* control,
                 FrameError* error) {
    const std::string frame = "frame " + std::to_string(reader->frames_read + 1);
    if (chunk.length != 26) return Damaged(error, frame + "'s fcTL of " + std::to_string(chunk.length) + " bytes");
    const uint8_t* d = chunk.data;
    if (Be32(d) != reader->sequence)
        return Damaged(error, "sequence number " + std::to_string(Be32(d)) + " where " +
                                  std::to_string(reader->sequence) + " was due");
    ++reader->sequence;
    control->width = Be32(d + 4);
    control->height = Be32(d + 8);
    control->x = Be32(d + 12);
    control->y = Be32(d + 16);
    const uint32_t numerator = uint32_t{d[20]} << 8 | d[21];
    const uint32_t denominator = uint32_t{d[22]} << 8 | d[23];
    control->delay_ms = ShownDelay((uint64_t{numerator} * 1000 + (denominator ? denominator : 100) / 2) /
                                   (denominator ? denominator : 100));
    if (d[24] > 2 || d[25] > 1)
        return Damaged(error, frame + "'s dispose or blend operation " + std::to_string(d[24]) + "/" +
                                  std::to_string(d[25]));
    control->disposal = d[24] == 1 ? Disposal::kBackground : d[24] == 2 ? Disposal::kPrevious : Disposal::kNone;
    // The first frame has nothing to go back to.
    if (reader->frames_read == 0 && control->disposal == Disposal::kPrevious) control->disposal = Disposal::kBackground;
    control->blend_over = d[25] == 1;
    if (control->width == 0 || control->height == 0 || uint64_t{control->x} + control->width > reader->width ||
        uint64_t{control->y} + control->height > reader->height ||
        (default_image && (control->x || control->y || control->width != reader->width ||
                           control->height != reader->height)))
        return Damaged(error, frame + " of " + std::to_string(control->width) + " x " +
                                  std::to_string(control->height) + " pixels at (" + std::to_string(control->x) +
                                  ", " + std::to_string(control->y) + ") does not fit the canvas of " +
                                  std::to_string(reader->width) + " x " + std::to_string(reader->height));
    return true;
}

void Blend(AnimationReader* reader, const FrameControl& control, const std::vector<uint8_t>& rgba) {
    const size_t stride = size_t{reader->width} * 4;
    for (uint32_t y = 0; y < control.height; ++y) {
        uint8_t* out = reader->canvas.data() + (size_t{control.y} + y) * stride + size_t{control.x} * 4;
        const uint8_t* in = rgba.data() + size_t{y} * control.width * 4;
        if (!control.blend_over) {
            std::memcpy(out, in, size_t{control.width} * 4);
            continue;
        }
        for (uint32_t x = 0; x < control.width; ++x, out += 4, in += 4) {
            const uint32_t a = in[3];
            if (a == 255) std::memcpy(out, in, 4);
            if (a == 0 || a == 255) continue;
            // Source over destination, in 255ths of 255ths, rounded.
            const uint32_t source = a * 255, kept = (255 - a) * out[3], total = source + kept;
            for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>((in[c] * source + out[c] * kept + total / 2) / total);
            out[3] = static_cast<uint8_t>((total + 127) / 255);
        }
    }
}

}  // namespace

bool OpenApng(AnimationReader* reader, FrameError* error) {
    const std::vector<uint8_t>& bytes = reader->bytes;
    *error = FrameError{};
    reader->ihdr.clear();
    reader->plte.clear();
    reader->trns.clear();
    reader->sequence = 0;
    reader->apng_frames = 0;
    reader->default_image_is_frame = false;
    // Anything odd before the first image data is the still decoder's to
    // judge: only a well-formed acTL makes an animation.
    size_t at = sizeof kSignature;
    bool actl = false;
    for (Chunk chunk; bytes.size() - at >= 12;) {
        FrameError ignored;
        const size_t start = at;
        if (!ReadChunk(bytes, &at, &chunk, &ignored)) return false;
        if (Is(chunk, "IHDR") && chunk.length == 13) reader->ihdr.assign(chunk.data, chunk.data + 13);
        if (Is(chunk, "PLTE")) reader->plte.assign(chunk.data, chunk.data + chunk.length);
        if (Is(chunk, "tRNS")) reader->trns.assign(chunk.data, chunk.data + chunk.length);
        if (Is(chunk, "acTL") && chunk.length == 8) {
            actl = true;
            reader->apng_frames = Be32(chunk.data);
            const uint32_t plays = Be32(chunk.data + 4);
            reader->plays = plays;
        }
        if (Is(chunk, "fcTL")) reader->default_image_is_frame = true;
        if (Is(chunk, "IDAT")) {
            reader->png_at = reader->default_image_is_frame ? start : at;
            break;
        }
    }
    if (!actl || reader->ihdr.empty()) return false;
    reader->width = Be32(reader->ihdr.data());
    reader->height = Be32(reader->ihdr.data() + 4);
    if (reader->apng_frames == 0) return Damaged(error, "an acTL of 0 frames");
    if (reader->apng_frames > kMaxFrames ||
        uint64_t{reader->apng_frames} * reader->width * reader->height > kMaxClipPixels) {
        error->too_large = true;
        error->reason = "clip too large (" + std::to_string(reader->apng_frames) + " frames of " +
                        std::to_string(reader->width) + " x " + std::to_string(reader->height) +
                        " pixels; at most " + std::to_string(kMaxFrames) + " frames and " +
                        std::to_string(kMaxClipPixels) + " pixels in all)";
        return false;
    }
    // The default image's own fcTL is read again with the frames.
    if (reader->default_image_is_frame) {
        size_t at2 = sizeof kSignature;
        for (Chunk chunk;;) {
            const size_t start = at2;
            if (!ReadChunk(bytes, &at2, &chunk, error)) return false;
            if (Is(chunk, "fcTL")) {
                reader->png_at = start;
                break;
            }
        }
    }
    return true;
}

bool NextApngFrame(AnimationReader* reader, uint32_t* delay_ms, FrameError* error) {
    if (reader->frames_read >= reader->apng_frames) return false;
    const std::vector<uint8_t>& bytes = reader->bytes;
    const std::string frame = "frame " + std::to_string(reader->frames_read + 1);
    // To this frame's fcTL, past the default image when it is no frame.
    Chunk chunk;
    for (;;) {
        if (!ReadChunk(bytes, &reader->png_at, &chunk, error)) return false;
        if (Is(chunk, "fcTL")) break;
        if (Is(chunk, "fdAT")) return Damaged(error, "an fdAT chunk before its fcTL");
        if (Is(chunk, "IEND"))
            return Damaged(error, "its acTL promises " + std::to_string(reader->apng_frames) + " frames, it holds " +
                                      std::to_string(reader->frames_read));
    }
    FrameControl control;
    const bool from_default = reader->frames_read == 0 && reader->default_image_is_frame;
    if (!ReadControl(reader, chunk, from_default, &control, error)) return false;
    if (!WithinClipLimits(*reader, error)) return false;

    // The frame as a PNG of its own.
    std::vector<uint8_t> png(kSignature, kSignature + 8);
    std::vector<uint8_t> header = reader->ihdr;
    for (int i = 0; i < 4; ++i) {
        header[i] = static_cast<uint8_t>(control.width >> (24 - 8 * i));
        header[4 + i] = static_cast<uint8_t>(control.height >> (24 - 8 * i));
    }
    PutChunk(&png, "IHDR", header.data(), header.size());
    if (!reader->plte.empty()) PutChunk(&png, "PLTE", reader->plte.data(), reader->plte.size());
    if (!reader->trns.empty()) PutChunk(&png, "tRNS", reader->trns.data(), reader->trns.size());
    size_t data_chunks = 0;
    for (size_t next = reader->png_at; bytes.size() - next >= 12;) {
        Chunk data;
        if (!ReadChunk(bytes, &next, &data, error)) return false;
        const bool idat = Is(data, "IDAT");
        if (idat != from_default || !(idat || Is(data, "fdAT"))) break;
        reader->png_at = next;
        ++data_chunks;
        if (idat) {
            PutChunk(&png, "IDAT", data.data, data.length);
            continue;
        }
        if (data.length < 4) return Damaged(error, frame + "'s fdAT of " + std::to_string(data.length) + " bytes");
        if (Be32(data.data) != reader->sequence)
            return Damaged(error, "sequence number " + std::to_string(Be32(data.data)) + " where " +
                                      std::to_string(reader->sequence) + " was due");
        ++reader->sequence;
        PutChunk(&png, "IDAT", data.data + 4, data.length - 4);
    }
    if (data_chunks == 0) return Damaged(error, frame + " has no image data");
    PutChunk(&png, "IEND", nullptr, 0);

    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    if (!DecodeStill(png.data(), png.size(), reader->max_pixels, &width, &height, &rgba, error)) {
        error->reason = "damaged APNG file (" + frame + ": " + error->reason + ")";
        return false;
    }
    StartFrame(reader, {control.x, control.y, control.width, control.height}, control.disposal);
    Blend(reader, control, rgba);
    *delay_ms = control.delay_ms;
    return true;
}
