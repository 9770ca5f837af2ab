// Palettes made, loaded, read and freed.
#include "api_support.h"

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
