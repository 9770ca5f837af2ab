// JPEG through libjpeg, with an error manager of the call's own, set
// upright by its EXIF Orientation.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "format_decoders.h"
#include "orientation.h"

namespace {

// A progressive file may hold any number of scans, each a pass over the
// whole image: a small file of ten thousand scans would cost minutes.
// Real encoders write a few dozen at most.
constexpr int kMaxScans = 500;

// Everything a failed decode leaves behind is plain data: libjpeg leaves a
// failure by longjmp, past any C++ destructor, so the frame that sets the
// jump holds nothing with one.
struct JpegState {
    jpeg_error_mgr errors;  // first: libjpeg hands back its address
    jpeg_progress_mgr progress;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    int orientation;  // of the first EXIF block
};

[[noreturn]] void OnError(j_common_ptr info) {
    auto* state = reinterpret_cast<JpegState*>(info->err);
    info->err->format_message(info, state->message);
    std::longjmp(state->jump, 1);
}

// A warning is damaged or missing data, which libjpeg would finish in grey:
// such a file is refused, not half converted. Trace messages say nothing.
void OnMessage(j_common_ptr info, int level) {
    if (level < 0) OnError(info);
}

void OnProgress(j_common_ptr info) {
    auto* state = reinterpret_cast<JpegState*>(info->err);
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxScans) {
        std::snprintf(state->message, sizeof state->message, "more than %d scans", kMaxScans);
        std::longjmp(state->jump, 1);
    }
}

// Adobe's CMYK is stored inverted, as Photoshop writes it.
void CmykToRgba(uint8_t* row, uint32_t width, bool inverted) {
    for (uint32_t x = 0; x < width; ++x) {
        uint8_t* p = row + 4 * size_t{x};
        int c = p[0], m = p[1], y = p[2], k = p[3];
        if (inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        p[0] = static_cast<uint8_t>((255 - c) * (255 - k) / 255);
        p[1] = static_cast<uint8_t>((255 - m) * (255 - k) / 255);
        p[2] = static_cast<uint8_t>((255 - y) * (255 - k) / 255);
        p[3] = 255;
    }
}

enum class Outcome { kDone, kFailed, kTooLarge, kNoMemory };

// Rows straight into the picture, RGBA (or CMYK, converted after) four
// bytes a pixel.
Outcome Read(jpeg_decompress_struct* info, JpegState* state, const uint8_t* bytes, size_t size,
             uint64_t max_pixels, Picture* picture) {
    if (setjmp(state->jump)) return Outcome::kFailed;
    jpeg_create_decompress(info);
    info->progress = &state->progress;
    jpeg_mem_src(info, bytes, static_cast<unsigned long>(size));
    jpeg_save_markers(info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(info, TRUE);
    state->orientation = 1;
    for (jpeg_saved_marker_ptr m = info->marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            state->orientation = ExifOrientation(m->data, m->data_length);
            break;
        }
    }
    if (!WithinLimits(info->image_width, info->image_height, max_pixels)) return Outcome::kTooLarge;
    const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
    info->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    if (!AllocatePicture(picture, info->image_width, info->image_height)) return Outcome::kNoMemory;
    jpeg_start_decompress(info);
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = picture->Row(info->output_scanline);
        jpeg_read_scanlines(info, &row, 1);
    }
    jpeg_finish_decompress(info);
    if (cmyk)
        for (uint32_t y = 0; y < picture->height; ++y)
            CmykToRgba(picture->Row(y), picture->width, info->saw_Adobe_marker);
    return Outcome::kDone;
}

}  // namespace

std::string DecodeJpeg(const uint8_t* bytes, size_t size, uint64_t max_pixels, Picture* picture) {
    jpeg_decompress_struct info;
    std::memset(&info, 0, sizeof info);
    JpegState state;
    std::memset(&state, 0, sizeof state);
    info.err = jpeg_std_error(&state.errors);
    state.errors.error_exit = OnError;
    state.errors.emit_message = OnMessage;
    state.progress.progress_monitor = OnProgress;
    const Outcome outcome = Read(&info, &state, bytes, size, max_pixels, picture);
    const uint64_t width = info.image_width, height = info.image_height;
    jpeg_destroy_decompress(&info);
    switch (outcome) {
        case Outcome::kDone: return Orient(picture, state.orientation) ? std::string() : std::string(kNoMemory);
        case Outcome::kTooLarge: return TooLarge(width, height, max_pixels);
        case Outcome::kNoMemory: return kNoMemory;
        default: return std::string("damaged or truncated JPEG file (") + state.message + ")";
    }
}
