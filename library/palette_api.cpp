// Palettes made, loaded, read and freed.
#include "api_support.h"
#include "auto_palette.h"

using namespace od_api;

extern "C" {

const od_palette* od_default_palette(void) {
    try {
        static const od_palette palette{&DefaultPalette(), nullptr};
        return &palette;
    } catch (...) {
        return nullptr;  // no memory for its first use; a later call tries again
    }
}

od_palette* od_palette_new(const uint32_t* colours, size_t n, char* err, size_t err_size) {
    od_palette* made = nullptr;
    Guard(err, err_size, [&]() -> int {
        std::string reason = "colours is NULL";
        std::unique_ptr<Palette> palette = colours ? MakePalette(colours, n, &reason) : nullptr;
        if (!palette) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, reason);
        made = new od_palette{palette.get(), std::move(palette)};
        Clear(err, err_size);
        return OD_OK;
    });
    return made;
}

od_palette* od_palette_from_image(const uint8_t* pixels, enum od_format format, size_t pixel_stride,
                                  uint32_t width, uint32_t height, size_t n, int skip_transparent, char* err,
                                  size_t err_size) {
    od_palette* made = nullptr;
    // The codes go nowhere: a constructor reports by returning NULL.
    Guard(err, err_size, [&]() -> int {
        if (n < kMinPaletteSize || n > kMaxPaletteSize)
            return Fail(OD_ERROR_TOO_LARGE, err, err_size,
                        "an automatic palette has 2 to 256 colours, not " + Str(n));
        if (int code = CheckFormat(format, err, err_size)) return code;
        ColourHistogram histogram;
        if (width && height) {
            if (int code = CheckPixels(pixels, format, pixel_stride, width, height, err, err_size)) return code;
            AddPixels(&histogram, pixels, format, pixel_stride, width, height, skip_transparent != 0);
        }
        const std::vector<uint32_t> colours = PaletteFromHistogram(histogram, n);
        std::string reason;
        std::unique_ptr<Palette> palette = MakePalette(colours.data(), colours.size(), &reason);
        if (!palette) return Fail(OD_ERROR_INTERNAL, err, err_size, "internal error: " + reason);
        made = new od_palette{palette.get(), std::move(palette)};
        Clear(err, err_size);
        return OD_OK;
    });
    return made;
}

size_t od_palette_size(const od_palette* palette) { return palette ? palette->palette->size() : 0; }

uint32_t od_palette_colour(const od_palette* palette, size_t index) {
    if (!palette || index >= palette->palette->size()) return 0;
    return palette->palette->colours[index];
}

void od_palette_free(od_palette* palette) {
    // The default palette owns nothing and is never deleted.
    if (palette && palette->owned) delete palette;
}

}  // extern "C"
