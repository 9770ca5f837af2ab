#include "png_reference.h"

#include <csetjmp>
#include <cstring>

#include <png.h>

#include "orientation.h"

namespace {

struct Source {
    const uint8_t* bytes;
    size_t size, at;
    char message[200];
};

void ReadFromMemory(png_structp png, png_bytep data, size_t length) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (length > source->size - source->at) png_error(png, "Read Error: truncated data");
    std::memcpy(data, source->bytes + source->at, length);
    source->at += length;
}

void OnError(png_structp png, png_const_charp message) {
    auto* source = static_cast<Source*>(png_get_error_ptr(png));
    std::snprintf(source->message, sizeof source->message, "%s", message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// The picture as browsers show it under an eXIf Orientation: shown pixel
// (x, y) is the stored one these formulas name.
void Turn(ReferencePicture* picture, int orientation) {
    if (orientation < 2 || orientation > 8) return;
    const uint32_t w = picture->width, h = picture->height;
    const bool turned = orientation >= 5;
    const uint32_t shown_w = turned ? h : w, shown_h = turned ? w : h;
    std::vector<uint8_t> shown(picture->rgba.size());
    for (uint32_t y = 0; y < shown_h; ++y)
        for (uint32_t x = 0; x < shown_w; ++x) {
            uint32_t sx = x, sy = y;
            switch (orientation) {
                case 2: sx = w - 1 - x; break;
                case 3: sx = w - 1 - x, sy = h - 1 - y; break;
                case 4: sy = h - 1 - y; break;
                case 5: sx = y, sy = x; break;
                case 6: sx = y, sy = h - 1 - x; break;
                case 7: sx = w - 1 - y, sy = h - 1 - x; break;
                case 8: sx = w - 1 - y, sy = x; break;
            }
            std::memcpy(&shown[(size_t{y} * shown_w + x) * 4], &picture->rgba[(size_t{sy} * w + sx) * 4], 4);
        }
    picture->rgba.swap(shown);
    picture->width = shown_w;
    picture->height = shown_h;
}

// Filled in only past the setjmp, so that a longjmp leaves nothing
// half-built that needs a destructor.
bool Read(png_structp png, png_infop info, ReferencePicture* picture, std::vector<png_bytep>* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    picture->width = png_get_image_width(png, info);
    picture->height = png_get_image_height(png, info);
    if (png_get_rowbytes(png, info) != size_t{picture->width} * 4) png_error(png, "not RGBA");
    picture->rgba.resize(size_t{picture->width} * picture->height * 4);
    rows->resize(picture->height);
    for (uint32_t y = 0; y < picture->height; ++y) (*rows)[y] = &picture->rgba[size_t{y} * picture->width * 4];
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    png_bytep exif = nullptr;
    png_uint_32 exif_size = 0;
    if (png_get_eXIf_1(png, info, &exif_size, &exif)) Turn(picture, ExifOrientation(exif, exif_size));
    return true;
}

}  // namespace

ReferencePicture DecodeWithLibpng(const uint8_t* bytes, size_t size) {
    ReferencePicture picture{false, 0, 0, {}, {}};
    if (size < 8 || png_sig_cmp(bytes, 0, 8) != 0) {
        picture.message = "not a PNG file";
        return picture;
    }
    Source source{bytes, size, 0, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, OnError, OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_bytep> rows;
    if (info) {
        png_set_read_fn(png, &source, ReadFromMemory);
        picture.decoded = Read(png, info, &picture, &rows);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!picture.decoded) {
        picture.message = source.message;
        picture.rgba.clear();
    }
    return picture;
}
