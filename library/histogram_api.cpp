// Colour histograms gathered piece by piece, and the palette chosen from one.
#include "api_support.h"
#include "auto_palette.h"

struct od_histogram {
    ColourHistogram counts;
};

namespace od_api {

int AddToHistogram(ColourHistogram* histogram, const uint8_t* pixels, od_format format, size_t pixel_stride,
                   uint32_t width, uint32_t height, bool skip_transparent, char* err, size_t err_size) {
    if (int code = CheckFormat(format, err, err_size)) return code;
    if (!width || !height) return OD_OK;
    if (int code = CheckPixels(pixels, format, pixel_stride, width, height, err, err_size)) return code;
    if (uint64_t{width} * height > kMaxHistogramPixels - histogram->pixels)
        return Fail(OD_ERROR_TOO_LARGE, err, err_size,
                    "a histogram counts at most " + Str(kMaxHistogramPixels) + " pixels");
    AddPixels(histogram, pixels, format, pixel_stride, width, height, skip_transparent);
    return OD_OK;
}

int CheckAutomaticSize(size_t n, char* err, size_t err_size) {
    if (n < kMinPaletteSize || n > kMaxPaletteSize)
        return Fail(OD_ERROR_BAD_PALETTE, err, err_size, "an automatic palette has 2 to 256 colours, not " + Str(n));
    return OD_OK;
}

int PaletteOfHistogram(const ColourHistogram& histogram, size_t n, int threads, od_palette** palette, char* err,
                       size_t err_size) {
    if (int code = CheckAutomaticSize(n, err, err_size)) return code;
    if (threads < 0 || threads > OD_MAX_THREADS)
        return Fail(OD_ERROR_BAD_THREADS, err, err_size,
                    "threads is " + std::to_string(threads) + ", not 0 (the default) to " +
                        std::to_string(OD_MAX_THREADS));
    const std::vector<uint32_t> colours = PaletteFromHistogram(histogram, n, static_cast<unsigned>(threads));
    std::string reason;
    std::unique_ptr<Palette> made = MakePalette(colours.data(), colours.size(), &reason);
    if (!made) return Fail(OD_ERROR_INTERNAL, err, err_size, "internal error: " + reason);
    return Deliver(std::move(made), OD_ERROR_INTERNAL, reason, palette, err, err_size);
}

}  // namespace od_api

using namespace od_api;

extern "C" {

int od_histogram_new(od_histogram** histogram, char* err, size_t err_size) {
    Clear(err, err_size);
    if (!histogram) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "histogram is NULL");
    *histogram = nullptr;
    return Guard(err, err_size, [&]() -> int {
        *histogram = new od_histogram;
        return OD_OK;
    });
}

int od_histogram_add(od_histogram* histogram, const uint8_t* pixels, enum od_format format, size_t pixel_stride,
                     uint32_t width, uint32_t height, int skip_transparent, char* err, size_t err_size) {
    Clear(err, err_size);
    if (!histogram) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "histogram is NULL");
    return AddToHistogram(&histogram->counts, pixels, format, pixel_stride, width, height, skip_transparent != 0,
                          err, err_size);
}

int od_histogram_merge(od_histogram* into, const od_histogram* from, char* err, size_t err_size) {
    Clear(err, err_size);
    if (!into || !from) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, into ? "from is NULL" : "into is NULL");
    if (from->counts.pixels > kMaxHistogramPixels - into->counts.pixels)
        return Fail(OD_ERROR_TOO_LARGE, err, err_size,
                    "a histogram counts at most " + Str(kMaxHistogramPixels) + " pixels");
    // Its one allocation, the copy a merge into itself makes, comes before
    // any change: out of memory leaves into as it was.
    return Guard(err, err_size, [&]() -> int {
        MergeHistogram(&into->counts, from->counts);
        return OD_OK;
    });
}

uint64_t od_histogram_pixels(const od_histogram* histogram) { return histogram ? histogram->counts.pixels : 0; }

size_t od_histogram_byte_size(const od_histogram* histogram) {
    return histogram ? HistogramByteSize(histogram->counts) : 0;
}

int od_histogram_to_bytes(const od_histogram* histogram, void* bytes, size_t capacity, char* err, size_t err_size) {
    Clear(err, err_size);
    if (!histogram) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "histogram is NULL");
    if (!bytes) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "bytes is NULL");
    return Guard(err, err_size, [&]() -> int {
        const std::vector<uint8_t> made = HistogramBytes(histogram->counts);
        if (made.size() > capacity)
            return Fail(OD_ERROR_TOO_LARGE, err, err_size,
                        "the histogram takes " + Str(made.size()) + " bytes, more than capacity " + Str(capacity));
        std::copy(made.begin(), made.end(), static_cast<uint8_t*>(bytes));
        return OD_OK;
    });
}

int od_histogram_from_bytes(const void* bytes, size_t size, od_histogram** histogram, char* err, size_t err_size) {
    Clear(err, err_size);
    if (!histogram) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "histogram is NULL");
    *histogram = nullptr;
    if (!bytes && size) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "bytes is NULL");
    return Guard(err, err_size, [&]() -> int {
        std::unique_ptr<od_histogram> made(new od_histogram);
        std::string reason;
        if (!HistogramFromBytes(static_cast<const uint8_t*>(bytes), size, &made->counts, &reason))
            return Fail(OD_ERROR_BAD_HISTOGRAM, err, err_size, reason);
        *histogram = made.release();
        return OD_OK;
    });
}

int od_palette_from_histogram(const od_histogram* histogram, size_t n, int threads, od_palette** palette,
                              char* err, size_t err_size) {
    Clear(err, err_size);
    if (!palette) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "palette is NULL");
    *palette = nullptr;
    if (!histogram) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "histogram is NULL");
    return Guard(err, err_size,
                 [&]() -> int { return PaletteOfHistogram(histogram->counts, n, threads, palette, err, err_size); });
}

void od_histogram_free(od_histogram* histogram) { delete histogram; }

}  // extern "C"
