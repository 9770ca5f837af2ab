#include "png_encode.h"

#include <csetjmp>

#include <png.h>

namespace {

void Append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    // No exception may cross libpng's C frames.
    try {
        out->insert(out->end(), data, data + length);
    } catch (...) {
        png_error(png, "out of memory");
    }
}

void Flush(png_structp) {}

void OnError(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void Write(png_structp png, png_infop info, gdImagePtr image, int transparent) {
    const int colours = gdImageColorsTotal(image);
    // The fewest bits a pixel that hold every index, as libgd writes them.
    const int depth = colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
    png_set_IHDR(png, info, gdImageSX(image), gdImageSY(image), depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    png_byte alpha[256];
    for (int i = 0; i < colours; ++i) {
        palette[i] = {static_cast<png_byte>(gdImageRed(image, i)), static_cast<png_byte>(gdImageGreen(image, i)),
                      static_cast<png_byte>(gdImageBlue(image, i))};
        alpha[i] = i == transparent ? 0 : 255;
    }
    png_set_PLTE(png, info, palette, colours);
    // Entries after the transparent one are opaque, which tRNS says by ending.
    png_set_tRNS(png, info, alpha, transparent + 1, nullptr);
    png_write_info(png, info);
    png_set_packing(png);
    png_write_image(png, image->pixels);
    png_write_end(png, info);
}

}  // namespace

bool EncodePngWithTransparentEntry(gdImagePtr image, int transparent, std::vector<uint8_t>* out,
                                   std::string* reason) {
    std::string message;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, OnError, OnWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        *reason = "not enough memory to encode the PNG image";
        return false;
    }
    out->clear();
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *reason = "could not encode the PNG image (" + message + ")";
        return false;
    }
    png_set_write_fn(png, out, Append, Flush);
    Write(png, info, image, transparent);
    png_destroy_write_struct(&png, &info);
    return true;
}
