// Palettes made, parsed, read and freed.
#include "api_support.h"
#include "auto_palette.h"
#include "palette_parse.h"

static_assert(OD_MAX_PALETTE_TEXT_BYTES == kMaxPaletteTextBytes && OD_MAX_PALETTE_FILE_BYTES == kMaxPaletteImageBytes &&
                  OD_MAX_PALETTE_PIXELS == kMaxPaletteImagePixels,
              "the header's palette limits are the programs'");

namespace od_api {

int Deliver(std::unique_ptr<Palette> made, int failure, const std::string& reason, od_palette** palette,
            char* err, size_t err_size) {
    if (!made) return Fail(failure, err, err_size, reason);
    const Palette* kept = made.get();
    *palette = new od_palette{kept, std::move(made)};
    return OD_OK;
}

namespace {

std::string Named(const char* name) { return name ? name : "palette"; }

// Every palette call: its out-pointer cleared first, any exception its error.
template <class Make>
int Making(od_palette** palette, char* err, size_t err_size, Make make) {
    Clear(err, err_size);
    if (!palette) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "palette is NULL");
    *palette = nullptr;
    return Guard(err, err_size, make);
}

}  // namespace
}  // namespace od_api

using namespace od_api;

extern "C" {

const char* od_palette_extensions(void) {
    static const std::string extensions = PaletteExtensions();
    return extensions.c_str();
}


const od_palette* od_default_palette(void) {
    try {
        static const od_palette palette{&DefaultPalette(), nullptr};
        return &palette;
    } catch (...) {
        return nullptr;  // no memory for its first use; a later call tries again
    }
}

int od_palette_new_ex(const uint32_t* colours, size_t n, od_palette** palette, char* err, size_t err_size) {
    return Making(palette, err, err_size, [&]() -> int {
        if (!colours) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "colours is NULL");
        std::string reason;
        return Deliver(MakePalette(colours, n, &reason), OD_ERROR_BAD_PALETTE, reason, palette, err, err_size);
    });
}

od_palette* od_palette_new(const uint32_t* colours, size_t n, char* err, size_t err_size) {
    od_palette* made = nullptr;
    return od_palette_new_ex(colours, n, &made, err, err_size) == OD_OK ? made : nullptr;
}

int od_palette_from_text(const void* bytes, size_t size, const char* name, od_palette** palette, char* err,
                         size_t err_size) {
    return Making(palette, err, err_size, [&]() -> int {
        if (!bytes && size) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "bytes is NULL");
        const std::string file = Named(name);
        const char* text = static_cast<const char*>(bytes);
        if (size > kMaxPaletteTextBytes && !LooksLikePng(text, size))
            return Fail(OD_ERROR_TOO_LARGE, err, err_size, file + ": too large for a palette file (over 1 MiB)");
        bool image = false;
        std::string reason;
        // An image's bytes are not copied: its signature is all that is read.
        std::unique_ptr<Palette> made =
            PaletteFromBytes(std::string(text, LooksLikePng(text, size) ? 8 : size), file, &image, &reason);
        if (image)
            return Fail(OD_ERROR_PALETTE_IMAGE, err, err_size,
                        file + ": a palette image: its decoded pixels make the palette");
        return Deliver(std::move(made), OD_ERROR_BAD_PALETTE, reason, palette, err, err_size);
    });
}

int od_palette_from_pixels(const uint8_t* pixels, enum od_format format, size_t pixel_stride, uint32_t width,
                           uint32_t height, const char* name, od_palette** palette, char* err, size_t err_size) {
    return Making(palette, err, err_size, [&]() -> int {
        if (int code = CheckFormat(format, err, err_size)) return code;
        const std::string file = Named(name);
        if (uint64_t{width} * height > kMaxPaletteImagePixels)
            return Fail(OD_ERROR_TOO_LARGE, err, err_size,
                        file + ": a palette image of " + Str(width) + " x " + Str(height) + " pixels (at most " +
                            Str(kMaxPaletteImagePixels) + ")");
        const size_t bpp = format;
        std::vector<uint32_t> colours;
        if (width && height) {
            if (int code = CheckPixels(pixels, format, pixel_stride, width, height, err, err_size)) return code;
            colours.reserve(size_t{width} * height);
            for (uint32_t y = 0; y < height; ++y) {
                const uint8_t* p = pixels + y * pixel_stride;
                for (uint32_t x = 0; x < width; ++x, p += bpp)
                    colours.push_back(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
            }
        }
        std::string reason;
        return Deliver(PaletteFromPixels(colours.data(), width, height, file, &reason), OD_ERROR_BAD_PALETTE,
                       reason, palette, err, err_size);
    });
}

int od_palette_from_image_ex(const uint8_t* pixels, enum od_format format, size_t pixel_stride, uint32_t width,
                             uint32_t height, size_t n, int skip_transparent, od_palette** palette, char* err,
                             size_t err_size) {
    Clear(err, err_size);
    if (!palette) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "palette is NULL");
    *palette = nullptr;
    return Guard(err, err_size, [&]() -> int {
        if (int code = CheckAutomaticSize(n, err, err_size)) return code;
        ColourHistogram histogram;
        if (int code = AddToHistogram(&histogram, pixels, format, pixel_stride, width, height, skip_transparent != 0,
                                      err, err_size))
            return code;
        return PaletteOfHistogram(histogram, n, 0, palette, err, err_size);
    });
}

od_palette* od_palette_from_image(const uint8_t* pixels, enum od_format format, size_t pixel_stride,
                                  uint32_t width, uint32_t height, size_t n, int skip_transparent, char* err,
                                  size_t err_size) {
    // The first version's form: the code goes nowhere but the message.
    od_palette* made = nullptr;
    return od_palette_from_image_ex(pixels, format, pixel_stride, width, height, n, skip_transparent, &made, err,
                                    err_size) == OD_OK
               ? made
               : nullptr;
}

size_t od_palette_size(const od_palette* palette) { return palette ? palette->palette->size() : 0; }

int od_palette_entry(const od_palette* palette, size_t index, uint32_t* colour) {
    if (!palette || !colour) return OD_ERROR_NULL_ARGUMENT;
    if (index >= palette->palette->size()) return OD_ERROR_BAD_INDEX;
    *colour = palette->palette->colours[index];
    return OD_OK;
}

uint32_t od_palette_colour(const od_palette* palette, size_t index) {
    uint32_t colour = 0;
    return od_palette_entry(palette, index, &colour) == OD_OK ? colour : 0;
}

void od_palette_free(const od_palette* palette) {
    // The default palette owns nothing and is never deleted.
    if (palette && palette->owned) delete palette;
}

size_t od_release_tables(void) {
    // Guard's net: a table's destructor frees and never throws.
    return ReleaseTables();
}

}  // extern "C"
