#include "png_decode.h"

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <png.h>

namespace {

// Everything a failed read leaves behind is plain data: libpng leaves a
// failure by longjmp, past any C++ destructor.
struct ReadState {
    FILE* in;
    int read_errno;       // the stream itself failed
    bool cut_short;       // the stream ended inside the PNG data
    bool too_large;
    bool no_memory;
    png_uint_32 width, height;
    char message[160];    // libpng's words for any other failure
};

void ReadBytes(png_structp png, png_bytep data, size_t length) {
    auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, state->in) == length) return;
    if (std::ferror(state->in))
        state->read_errno = errno ? errno : EIO;
    else
        state->cut_short = true;
    png_error(png, "read failed");
}

void OnError(png_structp png, png_const_charp message) {
    auto* state = static_cast<ReadState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings (an odd colour profile, say) say nothing a user can act on.
void OnWarning(png_structp, png_const_charp) {}

// For a text, profile or other ancillary chunk libpng allocates, and zeroes,
// as many bytes as the chunk's length field declares: up to 2 GB for a file
// of a hundred bytes. Nothing libpng needs for the pixels is larger than a
// row of the widest image taken (1,000,000 pixels of 8 bytes) and a little;
// a larger request is refused, and libpng then skips the chunk with a
// warning, as it does when memory runs out.
constexpr png_alloc_size_t kMaxLibpngBlock = png_alloc_size_t{16} << 20;

// The most bytes of any one ancillary chunk libpng reads or inflates.
constexpr png_alloc_size_t kMaxAncillaryBytes = png_alloc_size_t{64} << 10;

png_voidp CappedMalloc(png_structp, png_alloc_size_t size) {
    return size <= kMaxLibpngBlock ? std::malloc(size) : nullptr;
}

void Free(png_structp, png_voidp block) { std::free(block); }

// libpng hands over red, green, blue (and alpha) bytes, or one index or
// grey level a pixel, at the start of the row; they are widened in place
// from the right, so a pixel's four bytes never overwrite bytes still to be
// read.
void WidenRow(uint8_t* row, png_uint_32 width, int channels, const uint8_t (*table)[4]) {
    if (table) {
        for (png_uint_32 x = width; x-- > 0;) std::memcpy(row + 4 * size_t{x}, table[row[x]], 4);
    } else if (channels == 3) {
        for (png_uint_32 x = width; x-- > 0;) {
            const uint8_t* p = row + 3 * size_t{x};
            uint8_t* q = row + 4 * size_t{x};
            q[3] = 255;
            q[2] = p[2];
            q[1] = p[1];
            q[0] = p[0];
        }
    }
}

// Grey and palette PNGs go through a table of 256 colours (grey as a ramp
// of 2^depth shades); grey with alpha, RGB and RGBA are read as they are,
// 16-bit samples keeping their high byte.
bool ReadImage(png_structp png, png_infop info, uint64_t max_pixels, ReadState* state, Picture* picture,
               std::vector<png_bytep>* rows) {
    uint8_t table[256][4] = {};
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_sig_bytes(png, 8);
    // Only IHDR, PLTE, tRNS and IDAT make the pixels; text, profiles and
    // the other ancillary chunks are read only as far as libpng checks them.
    // Beyond kMaxAncillaryBytes, whether stored or once inflated, libpng
    // skips them with a warning, so that a small file of compressed text
    // cannot cost minutes.
    png_set_chunk_malloc_max(png, kMaxAncillaryBytes);
    // The size is judged below, in the program's own words, not by libpng.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(png, info);

    png_uint_32 width, height;
    int depth, type, interlace;
    png_get_IHDR(png, info, &width, &height, &depth, &type, &interlace, nullptr, nullptr);
    if (width > kMaxSide || height > kMaxSide || uint64_t{width} * height > max_pixels) {
        state->too_large = true;
        state->width = width;
        state->height = height;
        return false;
    }
    if (depth == 16)
        png_set_strip_16(png);
    else if (depth < 8)
        png_set_packing(png);
    if (type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    png_bytep trans = nullptr;
    int num_trans = 0;
    png_color_16p trans_colour = nullptr;
    const bool has_trans = png_get_tRNS(png, info, &trans, &num_trans, &trans_colour) != 0;
    // Indices past the palette are opaque black.
    for (auto& entry : table) entry[3] = 255;
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int num_palette = 0;
        png_get_PLTE(png, info, &palette, &num_palette);
        for (int i = 0; i < num_palette; ++i) {
            table[i][0] = palette[i].red;
            table[i][1] = palette[i].green;
            table[i][2] = palette[i].blue;
        }
        for (int i = 0; has_trans && i < num_trans && i < 256; ++i) table[i][3] = trans[i];
    } else if (type == PNG_COLOR_TYPE_GRAY) {
        const int shades = depth < 8 ? 1 << depth : 256;
        for (int i = 0; i < shades; ++i) {
            const int v = depth < 8 ? 255 * i / (shades - 1) : i;
            table[i][0] = table[i][1] = table[i][2] = static_cast<uint8_t>(v);
        }
        const unsigned key = has_trans ? (depth == 16 ? trans_colour->gray >> 8 : trans_colour->gray) : 256;
        if (key < 256) table[key][3] = 0;
    }
    const bool indexed = type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_PALETTE;

    // Rows are decoded straight into the picture, each in its own four
    // bytes a pixel.
    if (png_get_rowbytes(png, info) > 4 * static_cast<size_t>(width)) png_error(png, "unexpected row layout");
    try {
        picture->rgba.resize(size_t{width} * height * 4);
        rows->resize(height);
    } catch (const std::bad_alloc&) {
        state->no_memory = true;
        return false;
    }
    picture->width = width;
    picture->height = height;
    for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = picture->Row(y);
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    const int channels = png_get_channels(png, info);
    for (png_uint_32 y = 0; y < height; ++y) WidenRow(picture->Row(y), width, channels, indexed ? table : nullptr);
    return true;
}

}  // namespace

DecodedPng DecodePng(FILE* in, uint64_t max_pixels) {
    DecodedPng result{nullptr, false, false, 0, {}};
    png_byte signature[8];
    const size_t got = std::fread(signature, 1, sizeof signature, in);
    if (got < sizeof signature && std::ferror(in)) {
        result.errno_value = errno ? errno : EIO;
        result.reason = std::strerror(result.errno_value);
        return result;
    }
    if (got < sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0) {
        result.reason = "not a PNG file";
        return result;
    }

    ReadState state{};
    state.in = in;
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning, nullptr,
                                               CappedMalloc, Free);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info) {
        png_set_read_fn(png, &state, ReadBytes);
        auto picture = std::make_unique<Picture>();
        std::vector<png_bytep> rows;
        if (ReadImage(png, info, max_pixels, &state, picture.get(), &rows)) result.image = std::move(picture);
    } else {
        state.no_memory = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (result.image) return result;

    result.too_large = state.too_large;
    result.no_memory = state.no_memory;
    result.errno_value = state.read_errno;
    if (state.too_large)
        result.reason = "image too large (" + std::to_string(state.width) + " x " +
                        std::to_string(state.height) + " pixels; at most " +
                        std::to_string(max_pixels) + " pixels and " + std::to_string(kMaxSide) +
                        " a side)";
    else if (state.read_errno)
        result.reason = std::strerror(state.read_errno);
    else if (state.cut_short)
        result.reason = "truncated PNG file";
    else if (state.no_memory)
        result.reason = "not enough memory for the image";
    else
        result.reason = std::string("damaged PNG file (") + state.message + ")";
    return result;
}
