// GIF through giflib: the first frame on the logical screen, as viewers
// show it.
#include <algorithm>
#include <cstring>
#include <vector>

#include <gif_lib.h>

#include "format_decoders.h"

namespace {

struct GifInput {
    const uint8_t* bytes;
    size_t size;
    size_t at;
};

int ReadGifInput(GifFileType* gif, GifByteType* out, int length) {
    auto* input = static_cast<GifInput*>(gif->UserData);
    const size_t n = std::min(static_cast<size_t>(length < 0 ? 0 : length), input->size - input->at);
    std::memcpy(out, input->bytes + input->at, n);
    input->at += n;
    return static_cast<int>(n);
}

// giflib's reader fails only where the bytes run out.
std::string GifReason(int code) {
    if (code == D_GIF_ERR_READ_FAILED) return "truncated GIF file";
    const char* text = GifErrorString(code);
    return std::string("damaged GIF file") + (text ? std::string(" (") + text + ")" : "");
}

// Reads the records up to the first image descriptor, keeping the graphic
// control block before it; false at the end of the file, or with *reason
// when damaged.
bool FirstGifFrame(GifFileType* gif, GraphicsControlBlock* control, std::string* reason) {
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

// Draws the frame whose descriptor was just read onto the canvas at its
// place, through its colour table (or the global one), clipped to the
// canvas: pixels of the transparent colour take the colour of their entry
// with alpha 0.
bool DrawGifFrame(GifFileType* gif, int transparent, Picture* canvas, std::string* reason) {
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
            const uint64_t row = uint64_t(frame.Top) + y;
            if (row >= canvas->height || uint64_t(frame.Left) >= canvas->width) continue;
            const uint32_t shown = std::min<uint32_t>(width, canvas->width - static_cast<uint32_t>(frame.Left));
            uint8_t* out = canvas->Row(static_cast<uint32_t>(row)) + 4 * size_t(frame.Left);
            for (uint32_t x = 0; x < shown; ++x, out += 4) std::memcpy(out, table[line[x]], 4);
        }
    }
    return true;
}

}  // namespace

// The screen's size was judged from the header.
std::string DecodeGif(const uint8_t* bytes, size_t size, uint64_t, Picture* picture) {
    GifInput input{bytes, size, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&input, ReadGifInput, &error);
    if (!gif) return GifReason(error);
    std::string reason;
    GraphicsControlBlock control;
    if (!FirstGifFrame(gif, &control, &reason)) {
        if (reason.empty()) reason = "damaged GIF file (no image)";
    } else {
        // The screen is the picture, as browsers show it: a frame reaching
        // past it is cut.
        const GifImageDesc& frame = gif->Image;
        const uint32_t width = static_cast<uint32_t>(gif->SWidth), height = static_cast<uint32_t>(gif->SHeight);
        if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0)
            reason = "damaged GIF file (a frame of " + std::to_string(frame.Width) + " x " +
                     std::to_string(frame.Height) + " pixels)";
        else if (!AllocatePicture(picture, width, height))
            reason = kNoMemory;
        else
            DrawGifFrame(gif, control.TransparentColor, picture, &reason);
    }
    DGifCloseFile(gif, &error);
    return reason;
}
