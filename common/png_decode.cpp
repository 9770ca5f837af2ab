#include "png_decode.h"

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <png.h>

#include "orientation.h"
#include "png_whole_idat.h"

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
    int orientation;      // of an eXIf chunk before the pixels
    char message[160];    // libpng's words for any other failure
    // Where the stream stands after the signature, and where its next chunk
    // starts: libpng reads every chunk header in one piece, at that offset.
    uint64_t at, next_chunk;
    bool after_header;    // IHDR has gone by
    png_infop info;
    uint64_t max_pixels;
    WholeIdat* whole;     // the image data read ahead and inflated at once
};

// The ancillary chunks libpng knows, which it would refuse before IHDR;
// they are skipped unread here (ReadImage), so the order is checked as
// their headers go by.
bool KnownAncillary(const png_byte* type) {
    static const char kKnown[][5] = {"bKGD", "cHRM", "eXIf", "gAMA", "hIST", "iCCP", "iTXt", "oFFs", "pCAL",
                                     "pHYs", "sBIT", "sCAL", "sPLT", "sRGB", "tEXt", "tIME", "zTXt"};
    for (const char* known : kKnown)
        if (std::memcmp(type, known, 4) == 0) return true;
    return false;
}

// Before the first IDAT chunk the image data is read ahead and inflated
// whole where the header's size is within the limits; while the stored
// chunk that then stands for it is read, its CRC (made here, and right) is
// not formed again.
void WholeIdatAhead(png_structp png, ReadState* state, png_bytep header) {
    png_uint_32 width, height;
    int depth, type, interlace;
    png_get_IHDR(png, state->info, &width, &height, &depth, &type, &interlace, nullptr, nullptr);
    state->whole->tried = true;
    if (width > kMaxSide || height > kMaxSide || uint64_t{width} * height > state->max_pixels) return;
    const ScanlineLayout layout = {width, height, depth, png_get_channels(png, state->info),
                                   interlace != PNG_INTERLACE_NONE};
    const uint64_t expected = ScanlineBytes(layout);
    ReadIdatAhead(state->in, layout, expected + expected / 8 + 65536, header, state->whole);
    if (!state->whole->stored) return;
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_NO_CHANGE);
}

void WatchChunks(png_structp png, ReadState* state, png_bytep data, size_t length) {
    if (state->at != state->next_chunk || length < 8) return;
    const bool idat = std::memcmp(data + 4, "IDAT", 4) == 0;
    if (state->after_header && idat && !state->whole->tried) {
        WholeIdatAhead(png, state, data);
    } else if (state->whole->stored && !idat) {
        png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_NO_CHANGE);
    }
    const png_uint_32 declared = png_get_uint_32(data);
    state->next_chunk += uint64_t{12} + declared;
    if (state->after_header) return;
    if (std::memcmp(data + 4, "IHDR", 4) == 0) {
        state->after_header = true;
    } else if (KnownAncillary(data + 4)) {
        std::snprintf(state->message, sizeof state->message, "%.4s: missing IHDR", data + 4);
        png_longjmp(png, 1);
    }
}

void ReadBytes(png_structp png, png_bytep data, size_t length) {
    auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
    size_t got = ServeAhead(state->whole, data, length);
    if (state->whole->no_memory) {
        state->no_memory = true;
        png_error(png, "out of memory");
    }
    if (got < length && state->whole->stopped > 0) {
        // Reading ahead met the stream's failure; it is reported here.
        state->read_errno = state->whole->stopped;
        png_error(png, "read failed");
    }
    if (got < length) got += std::fread(data + got, 1, length - got, state->in);
    if (got == length) {
        WatchChunks(png, state, data, length);
        state->at += length;
        return;
    }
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

// Nothing libpng needs for the pixels is larger than a row of the widest
// image taken (1,000,000 pixels of 8 bytes) and a little; a larger request
// is refused, and the file with it, as when memory runs out.
constexpr png_alloc_size_t kMaxLibpngBlock = png_alloc_size_t{16} << 20;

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

// 16-bit samples keep their high byte; grey and palette PNGs go through a
// table of 256 colours (grey as a ramp of 2^depth shades); grey with alpha,
// RGB and RGBA are read as they are, and so is 16-bit grey with a colour key.
bool ReadImage(png_structp png, png_infop info, uint64_t max_pixels, ReadState* state, Picture* picture,
               std::vector<png_bytep>* rows) {
    uint8_t table[256][4] = {};
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_sig_bytes(png, 8);
    // Only IHDR, PLTE, tRNS and IDAT make the pixels. Every other chunk is
    // skipped by its declared length, unread: libpng's own handlers give up
    // on a chunk they cannot allocate without skipping it, and would read
    // the inside of a long text as chunks of the picture, a picture no other
    // decoder shows. A chunk that runs past the end of the file is refused.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    // But for eXIf, whose Orientation browsers turn the picture by; libpng
    // reads it whole or, past the allocator's cap, skips it.
    static const png_byte kExif[] = "eXIf";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kExif, 1);
    // The size is judged below, in the program's own words, not by libpng.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(png, info);
    png_bytep exif = nullptr;
    png_uint_32 exif_size = 0;
    state->orientation = png_get_eXIf_1(png, info, &exif_size, &exif) ? ExifOrientation(exif, exif_size) : 1;

    png_uint_32 width, height;
    int depth, type, interlace;
    png_get_IHDR(png, info, &width, &height, &depth, &type, &interlace, nullptr, nullptr);
    if (width > kMaxSide || height > kMaxSide || uint64_t{width} * height > max_pixels) {
        state->too_large = true;
        state->width = width;
        state->height = height;
        return false;
    }
    png_bytep trans = nullptr;
    int num_trans = 0;
    png_color_16p trans_colour = nullptr;
    const bool has_trans = png_get_tRNS(png, info, &trans, &num_trans, &trans_colour) != 0;
    // An RGB or 16-bit grey image's colour key is matched at the file's own
    // depth, before 16-bit samples lose their low byte, and the pixels it
    // names come out transparent. Grey keys of 8 bits or fewer name one
    // shade of the ramp exactly, as its transparent entry.
    const bool keyed = has_trans && (type == PNG_COLOR_TYPE_RGB || (type == PNG_COLOR_TYPE_GRAY && depth == 16));
    if (keyed) png_set_tRNS_to_alpha(png);
    if (depth == 16)
        png_set_strip_16(png);
    else if (depth < 8)
        png_set_packing(png);
    if (type == PNG_COLOR_TYPE_GRAY_ALPHA || (keyed && type == PNG_COLOR_TYPE_GRAY)) png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    const bool indexed = !keyed && (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_PALETTE);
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
    } else if (type == PNG_COLOR_TYPE_GRAY && !keyed) {
        const int shades = depth < 8 ? 1 << depth : 256;
        for (int i = 0; i < shades; ++i) {
            const int v = depth < 8 ? 255 * i / (shades - 1) : i;
            table[i][0] = table[i][1] = table[i][2] = static_cast<uint8_t>(v);
        }
        // A key past the depth's largest shade keeps only the depth's low
        // bits, as libpng's own expansion reads it.
        if (has_trans) table[trans_colour->gray & (shades - 1)][3] = 0;
    }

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
    WholeIdat whole;
    state.in = in;
    state.max_pixels = max_pixels;
    state.whole = &whole;
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning, nullptr,
                                               CappedMalloc, Free);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info) {
        state.info = info;
        png_set_read_fn(png, &state, ReadBytes);
        auto picture = std::make_unique<Picture>();
        std::vector<png_bytep> rows;
        if (ReadImage(png, info, max_pixels, &state, picture.get(), &rows)) {
            if (Orient(picture.get(), state.orientation))
                result.image = std::move(picture);
            else
                state.no_memory = true;
        }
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
