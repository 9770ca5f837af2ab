// GIF through giflib: the first frame on the logical screen, as viewers
// show it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "format_decoders.h"
#include "gif_frames.h"

int ReadGifInput(GifFileType* gif, GifByteType* out, int length) {
    auto* input = static_cast<GifInput*>(gif->UserData);
    const size_t n = std::min(static_cast<size_t>(length < 0 ? 0 : length), input->size - input->at);
    std::memcpy(out, input->bytes + input->at, n);
    input->at += n;
    return static_cast<int>(n);
}

namespace {

// giflib's reader fails only where the bytes run out.
std::string GifReason(int code) {
    if (code == D_GIF_ERR_READ_FAILED) return "truncated GIF file";
    const char* text = GifErrorString(code);
    return std::string("damaged GIF file") + (text ? std::string(" (") + text + ")" : "");
}

}  // namespace

bool NextGifFrame(GifFileType* gif, GraphicsControlBlock* control, std::string* reason) {
    *control = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            *reason = GifReason(gif->Error);
            return false;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) == GIF_ERROR) {
                *reason = GifReason(gif->Error);
                return false;
            }
            return true;
        }
        if (type == TERMINATE_RECORD_TYPE) return false;
        if (type != EXTENSION_RECORD_TYPE) {
            *reason = "damaged GIF file (an unknown record)";
            return false;
        }
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
            *reason = GifReason(gif->Error);
            return false;
        }
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
            DGifExtensionToGCB(block[0], block + 1, control);
        while (block) {
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                *reason = GifReason(gif->Error);
                return false;
            }
        }
    }
}

bool DrawGifFrame(GifFileType* gif, int transparent, bool keep_transparent, Picture* canvas, std::string* reason) {
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    // Entries past the table are opaque black.
    uint8_t table[256][4];
    for (int i = 0; i < 256; ++i) {
        const bool listed = map && i < map->ColorCount;
        table[i][0] = listed ? map->Colors[i].Red : 0;
        table[i][1] = listed ? map->Colors[i].Green : 0;
        table[i][2] = listed ? map->Colors[i].Blue : 0;
        table[i][3] = i == transparent ? 0 : 255;
    }
    const uint32_t width = static_cast<uint32_t>(frame.Width), height = static_cast<uint32_t>(frame.Height);
    std::vector<GifPixelType> line(width);
    // An interlaced frame holds every eighth row from 0, every eighth from
    // 4, every fourth from 2, then every second from 1.
    static const uint32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t y = frame.Interlace ? kStart[pass] : 0; y < height; y += frame.Interlace ? kStep[pass] : 1) {
            if (DGifGetLine(gif, line.data(), static_cast<int>(width)) == GIF_ERROR) {
                *reason = GifReason(gif->Error);
                return false;
            }
            uint8_t* out = canvas->Row(static_cast<uint32_t>(frame.Top) + y) + 4 * size_t(frame.Left);
            for (uint32_t x = 0; x < width; ++x, out += 4) {
                if (keep_transparent && line[x] == transparent) continue;
                std::memcpy(out, table[line[x]], 4);
            }
        }
    }
    return true;
}

std::string DecodeGif(const uint8_t* bytes, size_t size, uint64_t max_pixels, Picture* picture) {
    GifInput input{bytes, size, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&input, ReadGifInput, &error);
    if (!gif) return GifReason(error);
    std::string reason;
    GraphicsControlBlock control;
    if (!NextGifFrame(gif, &control, &reason)) {
        if (reason.empty()) reason = "damaged GIF file (no image)";
    } else {
        // A frame reaching past the screen widens it, as viewers do.
        const GifImageDesc& frame = gif->Image;
        const uint64_t width = std::max<uint64_t>(uint64_t(gif->SWidth), uint64_t(frame.Left) + uint64_t(frame.Width));
        const uint64_t height =
            std::max<uint64_t>(uint64_t(gif->SHeight), uint64_t(frame.Top) + uint64_t(frame.Height));
        if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0)
            reason = "damaged GIF file (a frame of " + std::to_string(frame.Width) + " x " +
                     std::to_string(frame.Height) + " pixels)";
        else if (!WithinLimits(width, height, max_pixels))
            reason = TooLarge(width, height, max_pixels);
        else if (!AllocatePicture(picture, static_cast<uint32_t>(width), static_cast<uint32_t>(height)))
            reason = kNoMemory;
        else
            DrawGifFrame(gif, control.TransparentColor, false, picture, &reason);
    }
    DGifCloseFile(gif, &error);
    return reason;
}
