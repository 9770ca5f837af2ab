// GIF frames through giflib, composed as browsers show them: a frame's
// rectangle is clipped to the screen, its transparent index leaves the
// canvas as it was, and its disposal (none, background, previous) is
// applied before the next frame is drawn. Frame 0 is the still reader's
// picture of the file, pixel for pixel, the colour under alpha 0 included.
#include <cstring>

#include <gif_lib.h>

#include "animation_parts.h"

namespace {

int ReadGifBytes(GifFileType* gif, GifByteType* into, int wanted) {
    auto* reader = static_cast<AnimationReader*>(gif->UserData);
    const size_t left = reader->bytes.size() - reader->gif_at;
    const size_t n = std::min(left, static_cast<size_t>(wanted > 0 ? wanted : 0));
    std::memcpy(into, reader->bytes.data() + reader->gif_at, n);
    reader->gif_at += n;
    return static_cast<int>(n);
}

bool Damaged(const AnimationReader& reader, int code, FrameError* error) {
    const char* why = GifErrorString(code);
    error->no_memory = code == D_GIF_ERR_NOT_ENOUGH_MEM;
    error->reason = "damaged or truncated GIF file (frame " + std::to_string(reader.frames_read + 1) +
                    (why ? std::string(": ") + why : std::string()) + ")";
    return false;
}

// The NETSCAPE2.0 block's count is of repeats after the first play.
void ReadLoopCount(AnimationReader* reader, const GifByteType* block) {
    if (block && block[0] >= 3 && block[1] == 1) {
        const uint32_t repeats = block[2] | uint32_t{block[3]} << 8;
        reader->plays = repeats == 0 ? 0 : repeats + 1;
    }
}

// The rows of an interlaced frame come in four passes.
uint32_t StoredRow(uint32_t i, uint32_t height, bool interlaced) {
    if (!interlaced) return i;
    static const uint32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        const uint32_t rows = height > kStart[pass] ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
        if (i < rows) return kStart[pass] + i * kStep[pass];
        i -= rows;
    }
    return 0;
}

bool DrawImage(AnimationReader* reader, const GraphicsControlBlock& control, FrameError* error) {
    GifFileType* gif = reader->gif;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return Damaged(*reader, gif->Error, error);
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    const std::string frame = "frame " + std::to_string(reader->frames_read + 1);
    if (!map) {
        error->reason = "damaged GIF file (" + frame + " has no colour table)";
        return false;
    }
    if (desc.Width <= 0 || desc.Height <= 0 || uint64_t(desc.Width) * uint64_t(desc.Height) > reader->max_pixels) {
        error->too_large = desc.Width > 0 && desc.Height > 0;
        error->reason = "damaged GIF file (" + frame + " of " + std::to_string(desc.Width) + " x " +
                        std::to_string(desc.Height) + " pixels)";
        return false;
    }
    const Disposal disposal = control.DisposalMode == DISPOSE_BACKGROUND ? Disposal::kBackground
                              : control.DisposalMode == DISPOSE_PREVIOUS ? Disposal::kPrevious
                                                                         : Disposal::kNone;
    const FrameRect rect = ClipRect(*reader, desc.Left, desc.Top, desc.Width, desc.Height);
    StartFrame(reader, rect, disposal);

    std::vector<GifPixelType> line(static_cast<size_t>(desc.Width));
    const size_t stride = size_t{reader->width} * 4;
    for (uint32_t i = 0; i < static_cast<uint32_t>(desc.Height); ++i) {
        if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return Damaged(*reader, gif->Error, error);
        const int64_t y = int64_t{desc.Top} + StoredRow(i, desc.Height, desc.Interlace);
        if (y < rect.y || y >= int64_t{rect.y} + rect.height) continue;
        uint8_t* out = reader->canvas.data() + static_cast<size_t>(y) * stride + size_t{rect.x} * 4;
        const GifPixelType* in = line.data() + (rect.x - desc.Left);
        for (uint32_t x = 0; x < rect.width; ++x, out += 4) {
            const int index = in[x];
            // An index past the table shows black, as most viewers draw it.
            const GifColorType c = index < map->ColorCount ? map->Colors[index] : GifColorType{0, 0, 0};
            // A transparent pixel leaves what is shown; where nothing is, it
            // keeps its entry's colour, unseen, as the still reader does.
            if (index == control.TransparentColor && out[3] != 0) continue;
            out[0] = c.Red;
            out[1] = c.Green;
            out[2] = c.Blue;
            out[3] = index == control.TransparentColor ? 0 : 255;
        }
    }
    return true;
}

}  // namespace

bool OpenGif(AnimationReader* reader, FrameError* error) {
    reader->gif_at = 0;
    reader->plays = 1;
    int code = 0;
    reader->gif = DGifOpen(reader, ReadGifBytes, &code);
    if (!reader->gif) {
        error->no_memory = code == D_GIF_ERR_NOT_ENOUGH_MEM;
        error->reason = "damaged or truncated GIF file (" + std::string(GifErrorString(code)) + ")";
        return false;
    }
    reader->width = static_cast<uint32_t>(reader->gif->SWidth);
    reader->height = static_cast<uint32_t>(reader->gif->SHeight);
    return true;
}

void CloseGif(AnimationReader* reader) {
    int code = 0;
    DGifCloseFile(reader->gif, &code);
    reader->gif = nullptr;
}

bool NextGifFrame(AnimationReader* reader, uint32_t* delay_ms, FrameError* error) {
    GifFileType* gif = reader->gif;
    GraphicsControlBlock control = {DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            // Bytes after the last frame that are no block end the clip,
            // as viewers take it; before the first, the file is damaged.
            if (reader->frames_read > 0 && gif->Error == D_GIF_ERR_WRONG_RECORD) return false;
            return Damaged(*reader, gif->Error, error);
        }
        if (type == TERMINATE_RECORD_TYPE) {
            if (reader->frames_read > 0) return false;
            error->reason = "damaged GIF file (no image in it)";
            return false;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int function = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &function, &block) == GIF_ERROR) return Damaged(*reader, gif->Error, error);
            if (function == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
                DGifExtensionToGCB(block[0], block + 1, &control);
            const bool netscape = function == APPLICATION_EXT_FUNC_CODE && block && block[0] == 11 &&
                                  std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0;
            for (bool first = true; block; first = false) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return Damaged(*reader, gif->Error, error);
                if (netscape && first) ReadLoopCount(reader, block);
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (!WithinClipLimits(*reader, error)) return false;
        if (!DrawImage(reader, control, error)) return false;
        *delay_ms = ShownDelay(uint64_t{static_cast<uint32_t>(control.DelayTime)} * 10);
        return true;
    }
}
