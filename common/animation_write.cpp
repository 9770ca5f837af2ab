#include "animation_write.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <gif_lib.h>
#include <zlib.h>

#include "png_encode.h"

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// How a frame after the first is stored (animation_write.h).
enum class Delta {
    kUnchangedClear,  // the changed rectangle, unchanged pixels the clear entry
    kRectangle,       // the changed rectangle as it is
    kWholeCleared     // GIF with transparency: every frame whole, cleared after
};

struct Rect {
    uint32_t x, y, width, height;
};

}  // namespace

struct AnimationWriter {
    AnimationFormat format;
    uint32_t width, height;
    std::vector<uint32_t> colours;
    bool transparency;
    uint32_t plays;
    Delta delta;
    int clear;                      // the entry of unchanged pixels, or -1
    size_t entries;                 // palette entries written
    uint64_t frames = 0;
    uint32_t first_delay = 0;
    std::vector<uint8_t> previous;  // the last frame's indices, width x height
    std::vector<uint8_t> file;
    size_t actl_at = 0;             // where the frame count goes
    uint32_t sequence = 0;
    GifFileType* gif = nullptr;
};

namespace {

void PutBe32(std::vector<uint8_t>* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

void PutBe16(std::vector<uint8_t>* out, uint32_t v) {
    out->push_back(static_cast<uint8_t>(v >> 8));
    out->push_back(static_cast<uint8_t>(v));
}

void PutChunk(std::vector<uint8_t>* out, const char* type, const std::vector<uint8_t>& data) {
    PutBe32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data.begin(), data.end());
    PutBe32(out, crc32(crc32(0, nullptr, 0), out->data() + start, static_cast<uInt>(data.size() + 4)));
}

// The fewest bits a pixel that hold every index, as the still writer packs them.
int DepthFor(size_t entries) { return entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8; }

// A frame's indices (width x height, contiguous rows) as the one PNG
// writer compresses them: its scan lines, its deflate.
bool Deflated(const AnimationWriter& w, const uint8_t* indices, uint32_t width, uint32_t height,
              std::vector<uint8_t>* out) {
    std::vector<uint32_t> entries(w.colours);
    entries.resize(w.entries, 0);
    const PaletteImage image = {width, height, indices, entries.data(), entries.size(), -1};
    std::vector<uint8_t> raw;
    return PngScanlines(image, &raw) && DeflateZlib(raw.data(), raw.size(), out);
}

void PutHeader(AnimationWriter* w, bool animated) {
    std::vector<uint8_t>& f = w->file;
    f.assign(kSignature, kSignature + 8);
    std::vector<uint8_t> ihdr;
    PutBe32(&ihdr, w->width);
    PutBe32(&ihdr, w->height);
    ihdr.insert(ihdr.end(), {static_cast<uint8_t>(DepthFor(w->entries)), 3, 0, 0, 0});
    PutChunk(&f, "IHDR", ihdr);
    std::vector<uint8_t> plte;
    for (size_t i = 0; i < w->entries; ++i) {
        const uint32_t c = i < w->colours.size() ? w->colours[i] : 0;
        plte.insert(plte.end(), {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)});
    }
    PutChunk(&f, "PLTE", plte);
    // The one clear entry is the last; tRNS ends there, the rest opaque.
    if (w->entries > w->colours.size()) {
        std::vector<uint8_t> trns(w->entries, 255);
        trns.back() = 0;
        PutChunk(&f, "tRNS", trns);
    }
    if (!animated) return;
    std::vector<uint8_t> actl;
    PutBe32(&actl, 0);
    PutBe32(&actl, w->plays);
    w->actl_at = f.size() + 8;
    PutChunk(&f, "acTL", actl);
}

void PutFrameControl(AnimationWriter* w, const Rect& r, uint32_t delay_ms, bool blend_over) {
    std::vector<uint8_t> fctl;
    PutBe32(&fctl, w->sequence++);
    for (uint32_t v : {r.width, r.height, r.x, r.y}) PutBe32(&fctl, v);
    // Milliseconds while they fit in 16 bits, then coarser.
    uint32_t numerator = delay_ms, denominator = 1000;
    if (numerator > 0xFFFF) numerator = (delay_ms + 5) / 10, denominator = 100;
    if (numerator > 0xFFFF) numerator = std::min<uint32_t>((delay_ms + 500) / 1000, 0xFFFF), denominator = 1;
    PutBe16(&fctl, numerator);
    PutBe16(&fctl, denominator);
    fctl.push_back(0);  // nothing disposed: the next frame draws over this one
    fctl.push_back(blend_over ? 1 : 0);
    PutChunk(&w->file, "fcTL", fctl);
}

// The first frame, whole, in the image data every decoder reads.
bool PutPngFrame(AnimationWriter* w, const uint8_t* indices, const Rect& r, uint32_t delay_ms) {
    PutFrameControl(w, r, delay_ms, false);
    std::vector<uint8_t> data;
    if (!Deflated(*w, indices, r.width, r.height, &data)) return false;
    PutChunk(&w->file, "IDAT", data);
    return true;
}

int PutGifBytes(GifFileType* gif, const GifByteType* bytes, int n) {
    auto* file = static_cast<std::vector<uint8_t>*>(gif->UserData);
    try {
        file->insert(file->end(), bytes, bytes + n);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return n;
}

bool StartGif(AnimationWriter* w, bool animated) {
    int code = 0;
    w->gif = EGifOpen(&w->file, PutGifBytes, &code);
    if (!w->gif) return false;
    int bits = 1;
    while ((size_t{1} << bits) < w->entries) ++bits;
    ColorMapObject* map = GifMakeMapObject(1 << bits, nullptr);
    if (!map) return false;
    for (size_t i = 0; i < w->colours.size(); ++i) {
        const uint32_t c = w->colours[i];
        map->Colors[i] = {static_cast<GifByteType>(c >> 16), static_cast<GifByteType>(c >> 8),
                          static_cast<GifByteType>(c)};
    }
    EGifSetGifVersion(w->gif, true);
    const bool screen = EGifPutScreenDesc(w->gif, static_cast<int>(w->width), static_cast<int>(w->height), 8, 0,
                                          map) != GIF_ERROR;
    GifFreeMapObject(map);
    if (!screen) return false;
    if (!animated || w->plays == 1) return true;
    // The NETSCAPE2.0 block counts the repeats after the first play.
    const uint32_t repeats = w->plays == 0 ? 0 : std::min<uint32_t>(w->plays - 1, 0xFFFF);
    const GifByteType loop[3] = {1, static_cast<GifByteType>(repeats), static_cast<GifByteType>(repeats >> 8)};
    return EGifPutExtensionLeader(w->gif, APPLICATION_EXT_FUNC_CODE) != GIF_ERROR &&
           EGifPutExtensionBlock(w->gif, 11, "NETSCAPE2.0") != GIF_ERROR &&
           EGifPutExtensionBlock(w->gif, 3, loop) != GIF_ERROR && EGifPutExtensionTrailer(w->gif) != GIF_ERROR;
}

// A frame drawn at r, its rows from `rows` (r's top left), stride bytes apart.
bool PutGifFrame(AnimationWriter* w, const uint8_t* rows, size_t stride, const Rect& r, uint32_t delay_ms,
                 bool cleared, int transparent) {
    GraphicsControlBlock control;
    control.DisposalMode = cleared ? DISPOSE_BACKGROUND : DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = static_cast<int>(std::min<uint32_t>((delay_ms + 5) / 10, 0xFFFF));
    control.TransparentColor = transparent;
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&control, extension);
    if (EGifPutExtension(w->gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_ERROR ||
        EGifPutImageDesc(w->gif, static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width),
                         static_cast<int>(r.height), false, nullptr) == GIF_ERROR)
        return false;
    std::vector<GifPixelType> line(r.width);
    for (uint32_t y = 0; y < r.height; ++y) {
        std::memcpy(line.data(), rows + y * stride, r.width);
        if (EGifPutLine(w->gif, line.data(), static_cast<int>(r.width)) == GIF_ERROR) return false;
    }
    return true;
}

bool CloseGif(AnimationWriter* w) {
    int code = 0;
    const bool closed = EGifCloseFile(w->gif, &code) != GIF_ERROR;
    w->gif = nullptr;
    return closed;
}

Rect Whole(const AnimationWriter& w) { return {0, 0, w.width, w.height}; }

// The first frame, held until the clip is known to have a second.
bool PutFirstFrame(AnimationWriter* w, bool animated) {
    const Rect whole = Whole(*w);
    if (w->format == AnimationFormat::kApng && !animated) {
        // A still image: the programs' own PNG, byte for byte.
        const PaletteImage image = {w->width, w->height, w->previous.data(), w->colours.data(), w->colours.size(),
                                    -1};
        std::vector<uint32_t> with_clear;
        if (w->transparency) {
            with_clear = w->colours;
            with_clear.push_back(0);
        }
        const PaletteImage clear = {w->width, w->height, w->previous.data(), with_clear.data(), with_clear.size(),
                                    static_cast<int>(w->colours.size())};
        std::string reason;
        return EncodePalettePng(w->transparency ? clear : image, &w->file, &reason);
    }
    if (w->format == AnimationFormat::kApng) {
        PutHeader(w, animated);
        return PutPngFrame(w, w->previous.data(), whole, w->first_delay);
    }
    return StartGif(w, animated) &&
           PutGifFrame(w, w->previous.data(), w->width, whole, w->first_delay, w->delta == Delta::kWholeCleared,
                       w->transparency ? static_cast<int>(w->colours.size()) : NO_TRANSPARENT_COLOR);
}

// The smallest rectangle holding every changed index; one pixel when none
// changed, so that the frame still takes its time.
Rect Changed(const AnimationWriter& w, const uint8_t* indices, size_t stride) {
    uint32_t left = w.width, right = 0, top = w.height, bottom = 0;
    for (uint32_t y = 0; y < w.height; ++y) {
        const uint8_t* now = indices + y * stride;
        const uint8_t* before = w.previous.data() + size_t{y} * w.width;
        uint32_t x = 0;
        while (x < w.width && now[x] == before[x]) ++x;
        if (x == w.width) continue;
        uint32_t last = w.width - 1;
        while (now[last] == before[last]) --last;
        left = std::min(left, x);
        right = std::max(right, last + 1);
        top = std::min(top, y);
        bottom = y + 1;
    }
    if (right == 0) return {0, 0, 1, 1};
    return {left, top, right - left, bottom - top};
}

bool PutLaterFrame(AnimationWriter* w, const uint8_t* indices, size_t stride, uint32_t delay_ms) {
    if (w->delta == Delta::kWholeCleared)
        return PutGifFrame(w, indices, stride, Whole(*w), delay_ms, true, static_cast<int>(w->colours.size()));
    const Rect r = Changed(*w, indices, stride);
    // The rectangle, with the unchanged pixels marked where an entry is kept for them.
    std::vector<uint8_t> stored(size_t{r.width} * r.height);
    for (uint32_t y = 0; y < r.height; ++y) {
        const uint8_t* now = indices + (size_t{r.y} + y) * stride + r.x;
        const uint8_t* before = w->previous.data() + (size_t{r.y} + y) * w->width + r.x;
        uint8_t* out = stored.data() + size_t{y} * r.width;
        for (uint32_t x = 0; x < r.width; ++x)
            out[x] = w->clear >= 0 && now[x] == before[x] ? static_cast<uint8_t>(w->clear) : now[x];
    }
    if (w->format == AnimationFormat::kApng) {
        std::vector<uint8_t> data;
        PutFrameControl(w, r, delay_ms, w->clear >= 0);
        if (!Deflated(*w, stored.data(), r.width, r.height, &data)) return false;
        std::vector<uint8_t> fdat;
        PutBe32(&fdat, w->sequence++);
        fdat.insert(fdat.end(), data.begin(), data.end());
        PutChunk(&w->file, "fdAT", fdat);
        return true;
    }
    return PutGifFrame(w, stored.data(), r.width, r, delay_ms, false,
                       w->clear >= 0 ? w->clear : NO_TRANSPARENT_COLOR);
}

}  // namespace

void AnimationWriterDeleter::operator()(AnimationWriter* writer) const {
    if (writer->gif) CloseGif(writer);
    delete writer;
}

AnimationWriterPtr StartAnimation(AnimationFormat format, uint32_t width, uint32_t height,
                                  const std::vector<uint32_t>& colours, bool transparency, uint32_t plays) {
    AnimationWriterPtr w(new AnimationWriter);
    w->format = format;
    w->width = width;
    w->height = height;
    w->colours = colours;
    w->transparency = transparency;
    w->plays = plays;
    w->clear = -1;
    if (transparency) {
        w->delta = format == AnimationFormat::kGif ? Delta::kWholeCleared : Delta::kRectangle;
    } else if (colours.size() < 256) {
        w->delta = Delta::kUnchangedClear;
        w->clear = static_cast<int>(colours.size());
    } else {
        w->delta = Delta::kRectangle;
    }
    w->entries = colours.size() + (transparency || w->clear >= 0 ? 1 : 0);
    return w;
}

bool AppendFrame(AnimationWriter* w, const uint8_t* indices, size_t stride, uint32_t delay_ms, std::string* reason) {
    const size_t top = w->colours.size() + (w->transparency ? 1 : 0);
    for (uint32_t y = 0; y < w->height; ++y)
        for (uint32_t x = 0; x < w->width; ++x)
            if (indices[y * stride + x] >= top) {
                *reason = "index " + std::to_string(indices[y * stride + x]) + " at (" + std::to_string(x) + ", " +
                          std::to_string(y) + ") is past the palette's " + std::to_string(top) + " entries";
                return false;
            }
    try {
        bool put = true;
        if (w->frames == 0) {
            w->first_delay = delay_ms;
        } else {
            if (w->frames == 1) put = PutFirstFrame(w, true);
            put = put && PutLaterFrame(w, indices, stride, delay_ms);
        }
        if (!put) {
            *reason = "could not encode the frame";
            return false;
        }
        w->previous.resize(size_t{w->width} * w->height);
        for (uint32_t y = 0; y < w->height; ++y)
            std::memcpy(w->previous.data() + size_t{y} * w->width, indices + y * stride, w->width);
        ++w->frames;
        return true;
    } catch (const std::bad_alloc&) {
        *reason = "out of memory";
        return false;
    }
}

bool FinishAnimation(AnimationWriter* w, std::vector<uint8_t>* file, std::string* reason) {
    if (w->frames == 0) {
        *reason = "no frame to write";
        return false;
    }
    try {
        if (w->frames == 1) {
            // A still image: the palette of the still programs, no entry for
            // unchanged pixels.
            w->entries = w->colours.size() + (w->transparency ? 1 : 0);
            w->clear = -1;
            if (!PutFirstFrame(w, false)) {
                *reason = "could not encode the image";
                return false;
            }
        }
        if (w->format == AnimationFormat::kApng && w->frames > 1) {
            // The frame count, known only now, into acTL, and its CRC again.
            for (int i = 0; i < 4; ++i) w->file[w->actl_at + i] = static_cast<uint8_t>(w->frames >> (24 - 8 * i));
            const size_t chunk = w->actl_at - 4;
            const uLong crc = crc32(crc32(0, nullptr, 0), w->file.data() + chunk, 12);
            for (int i = 0; i < 4; ++i) w->file[chunk + 12 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
            PutChunk(&w->file, "IEND", {});
        } else if (w->format == AnimationFormat::kGif && !CloseGif(w)) {
            *reason = "could not encode the GIF image";
            return false;
        }
        *file = std::move(w->file);
        return true;
    } catch (const std::bad_alloc&) {
        *reason = "out of memory";
        return false;
    }
}
