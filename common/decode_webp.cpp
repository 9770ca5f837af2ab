// WebP through libwebp: a still picture, or the first frame of an
// animation on its canvas, set upright by its EXIF Orientation.
#include <webp/decode.h>
#include <webp/demux.h>

#include "format_decoders.h"
#include "orientation.h"

namespace {

// Decodes the frame into its rectangle of the canvas, replacing what was
// there; false when the frame does not fit or is damaged.
bool ComposeWebpFrame(const WebPIterator& frame, Picture* canvas) {
    if (frame.x_offset < 0 || frame.y_offset < 0 || frame.width <= 0 || frame.height <= 0 ||
        uint64_t(frame.x_offset) + frame.width > canvas->width ||
        uint64_t(frame.y_offset) + frame.height > canvas->height)
        return false;
    const size_t stride = size_t{canvas->width} * 4;
    uint8_t* at = canvas->Row(static_cast<uint32_t>(frame.y_offset)) + 4 * size_t(frame.x_offset);
    const size_t room = stride * (static_cast<size_t>(frame.height) - 1) + 4 * size_t(frame.width);
    return WebPDecodeRGBAInto(frame.fragment.bytes, frame.fragment.size, at, room, static_cast<int>(stride)) !=
           nullptr;
}

}  // namespace

std::string DecodeWebp(const uint8_t* bytes, size_t size, uint64_t max_pixels, Picture* picture) {
    const WebPData data = {bytes, size};
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux) return "damaged or truncated WebP file";
    const uint32_t width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
    const uint32_t height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    std::string reason;
    WebPIterator frame;
    if (!WithinLimits(width, height, max_pixels)) {
        reason = TooLarge(width, height, max_pixels);
    } else if (!WebPDemuxGetFrame(demux, 1, &frame)) {
        reason = "damaged WebP file (no frame)";
    } else {
        // The first frame lies on a transparent canvas, as viewers show it.
        if (!AllocatePicture(picture, width, height))
            reason = kNoMemory;
        else if (!ComposeWebpFrame(frame, picture))
            reason = "damaged or truncated WebP file";
        WebPChunkIterator exif;
        if (reason.empty() && WebPDemuxGetChunk(demux, "EXIF", 1, &exif)) {
            if (!Orient(picture, ExifOrientation(exif.chunk.bytes, exif.chunk.size))) reason = kNoMemory;
            WebPDemuxReleaseChunkIterator(&exif);
        }
        WebPDemuxReleaseIterator(&frame);
    }
    WebPDemuxDelete(demux);
    return reason;
}
