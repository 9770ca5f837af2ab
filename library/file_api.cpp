// The file layer: palette files and the programs' whole job, with the
// programs' own reader, decoder and write path.
#include <cstdlib>
#include <cstring>

#include "animation_file.h"
#include "api_support.h"
#include "file_support.h"
#include "image_decode.h"
#include "image_file.h"
#include "palette_file.h"

namespace od_api {
namespace {

// The palette the programs' reader made, as a handle.
int Handed(std::unique_ptr<Palette> made, od_palette** palette, char* err, size_t err_size) {
    return Deliver(std::move(made), OD_ERROR_BAD_PALETTE, "", palette, err, err_size);
}

}  // namespace
}  // namespace od_api

using namespace od_api;

extern "C" {

int od_palette_from_bytes(const void* bytes, size_t size, const char* name, od_palette** palette, char* err,
                          size_t err_size) {
    Clear(err, err_size);
    if (!palette) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "palette is NULL");
    *palette = nullptr;
    return Guard(err, err_size, [&]() -> int {
        if (!bytes && size) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "bytes is NULL");
        const std::string file = name ? name : "palette";
        const char* text = static_cast<const char*>(bytes);
        const bool image = LooksLikePng(text, size);
        if (size > (image ? kMaxPaletteImageBytes : kMaxPaletteTextBytes))
            return Fail(OD_ERROR_TOO_LARGE, err, err_size,
                        file + (image ? ": too large for a palette image (over 16 MiB)"
                                      : ": too large for a palette file (over 1 MiB)"));
        std::string copy(text ? text : "", size), reason;
        std::unique_ptr<Palette> made = PaletteFromFileBytes(copy, file, &reason);
        if (!made) return Fail(OD_ERROR_BAD_PALETTE, err, err_size, reason);
        return Handed(std::move(made), palette, err, err_size);
    });
}

int od_palette_load_ex(const char* path, od_palette** palette, od_file_error* error, char* err, size_t err_size) {
    Clear(err, err_size);
    if (!palette) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "palette is NULL");
    *palette = nullptr;
    return Guard(err, err_size, [&]() -> int {
        if (!path) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "path is NULL");
        FileError what;
        what.path = path;
        std::unique_ptr<Palette> made = LoadPaletteFile(path, &what.message, &what.errno_value);
        if (!made) {
            Report(error, what);
            return Fail(what.errno_value ? OD_ERROR_FILE : OD_ERROR_BAD_PALETTE, err, err_size, what.message);
        }
        return Handed(std::move(made), palette, err, err_size);
    });
}

od_palette* od_palette_load(const char* path, char* err, size_t err_size) {
    od_palette* made = nullptr;
    return od_palette_load_ex(path, &made, nullptr, err, err_size) == OD_OK ? made : nullptr;
}

int od_palette_from_argument(const char* argument, unsigned* auto_colours, od_palette** palette,
                             od_file_error* error, char* err, size_t err_size) {
    Clear(err, err_size);
    if (!palette) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "palette is NULL");
    *palette = nullptr;
    if (auto_colours) *auto_colours = 0;
    return Guard(err, err_size, [&]() -> int {
        if (!argument) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "argument is NULL");
        size_t automatic = 0;
        std::string reason;
        if (IsAutoPalette(argument, &automatic, &reason)) {
            if (!automatic) return Fail(OD_ERROR_BAD_PALETTE, err, err_size, reason);
            if (!auto_colours)
                return Fail(OD_ERROR_BAD_PALETTE, err, err_size,
                            std::string(argument) + ": an automatic palette is chosen from a picture");
            *auto_colours = static_cast<unsigned>(automatic);
            return OD_OK;
        }
        FileError what;
        what.path = argument;
        std::unique_ptr<Palette> made = PaletteFromArgument(argument, &what.message, &what.errno_value);
        if (!made) {
            Report(error, what);
            return Fail(what.errno_value ? OD_ERROR_FILE : OD_ERROR_BAD_PALETTE, err, err_size, what.message);
        }
        return Handed(std::move(made), palette, err, err_size);
    });
}

}  // extern "C"

namespace od_api {
namespace {

// od_dither's own checks of strategy, palette, threads and room for the
// transparent entry on an empty block, with the default palette standing
// in for one still to be chosen; the options read whole into *chosen.
int CheckConversion(int strategy, const od_palette* palette, const od_options* options, od_options* chosen,
                    char* err, size_t err_size) {
    if (int code = ReadOptions(options, chosen, err, err_size)) return code;
    const size_t automatic = chosen->auto_colours;
    if (automatic && (automatic < kMinPaletteSize || automatic > kMaxPaletteSize))
        return Fail(OD_ERROR_BAD_PALETTE, err, err_size,
                    "an automatic palette has 2 to 256 colours, not " + Str(automatic));
    od_options checked = OD_OPTIONS_INIT;
    checked.threads = chosen->threads;
    checked.transparency = chosen->transparency && !automatic;
    if (int code = od_dither_ex(strategy, automatic ? od_default_palette() : palette, nullptr, OD_RGBA8, 0, 0, 0, 0,
                                0, nullptr, 0, &checked, err, err_size))
        return code;
    if (automatic && chosen->transparency) {
        const std::string no_room = TransparencyRoom(automatic);
        if (!no_room.empty()) return Fail(OD_ERROR_BAD_PALETTE, err, err_size, no_room);
    }
    return OD_OK;
}

// A picture in memory decoded, or the code and message of its failure.
int DecodeBuffer(const void* input, size_t input_size, std::unique_ptr<Picture>* picture, char* err,
                 size_t err_size) {
    if (!input && input_size) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "input is NULL");
    const auto* bytes = static_cast<const uint8_t*>(input);
    const ImageKind kind = SniffImage(bytes, input_size);
    DecodedPng decoded = DecodeImageBytes(kind, bytes, input_size);
    if (!decoded.image) {
        const int code = decoded.too_large ? OD_ERROR_TOO_LARGE
                         : decoded.no_memory ? OD_ERROR_OUT_OF_MEMORY
                                             : OD_ERROR_BAD_IMAGE;
        return Fail(code, err, err_size, "input: " + decoded.reason);
    }
    *picture = std::move(decoded.image);
    return OD_OK;
}

// A copy the caller frees with od_free.
void* Handed(const uint8_t* bytes, size_t size) {
    void* out = std::malloc(size ? size : 1);
    if (out && size) std::memcpy(out, bytes, size);
    return out;
}

}  // namespace
}  // namespace od_api

extern "C" {

int od_convert_file_ex(int strategy, const od_palette* palette, const char* input_path, const char* output_path,
                       const od_options* options, od_file_error* error, char* err, size_t err_size) {
    Clear(err, err_size);
    return Guard(err, err_size, [&]() -> int {
        od_options chosen;
        if (int code = CheckConversion(strategy, palette, options, &chosen, err, err_size)) return code;
        const size_t automatic = chosen.auto_colours;
        if (!input_path) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "input_path is NULL");
        if (!output_path) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "output_path is NULL");
        FileError what;
        const Palette& given = automatic ? DefaultPalette() : *palette->palette;
        if (chosen.frames) {
            if (!ConvertAnimation({input_path}, output_path, given, *kStrategies[strategy].strategy, chosen, &what))
                return FileFailure(what, error, err, err_size);
            return OD_OK;
        }
        if (!ConvertFile(input_path, output_path, given, *kStrategies[strategy].strategy, chosen, &what))
            return FileFailure(what, error, err, err_size);
        return OD_OK;
    });
}

int od_convert_file(int strategy, const od_palette* palette, const char* input_path, const char* output_path,
                    char* err, size_t err_size) {
    return od_convert_file_ex(strategy, palette, input_path, output_path, nullptr, nullptr, err, err_size);
}

int od_convert_buffer(int strategy, const od_palette* palette, const void* input, size_t input_size,
                      const od_options* options, void** png, size_t* png_size, char* err, size_t err_size) {
    Clear(err, err_size);
    if (!png || !png_size) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "png or png_size is NULL");
    *png = nullptr;
    *png_size = 0;
    return Guard(err, err_size, [&]() -> int {
        od_options chosen;
        if (int code = CheckConversion(strategy, palette, options, &chosen, err, err_size)) return code;
        if (chosen.frames)
            return Fail(OD_ERROR_BAD_OPTIONS, err, err_size, "od_convert_buffer writes one still picture, not frames");
        std::unique_ptr<Picture> picture;
        if (int code = DecodeBuffer(input, input_size, &picture, err, err_size)) return code;
        const Palette& given = chosen.auto_colours ? DefaultPalette() : *palette->palette;
        std::vector<uint8_t> bytes;
        std::string reason;
        bool cancelled = false;
        if (!ConvertPicture(std::move(picture), given, *kStrategies[strategy].strategy, chosen, &bytes, &reason,
                            &cancelled))
            return Fail(cancelled ? OD_ERROR_CANCELLED : OD_ERROR_OUT_OF_MEMORY, err, err_size, reason);
        void* out = Handed(bytes.data(), bytes.size());
        if (!out) return Fail(OD_ERROR_OUT_OF_MEMORY, err, err_size, "out of memory");
        *png = out;
        *png_size = bytes.size();
        return OD_OK;
    });
}

int od_decode_image(const void* input, size_t input_size, uint8_t** pixels, uint32_t* width, uint32_t* height,
                    char* err, size_t err_size) {
    Clear(err, err_size);
    if (!pixels || !width || !height)
        return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "pixels, width or height is NULL");
    *pixels = nullptr;
    *width = *height = 0;
    return Guard(err, err_size, [&]() -> int {
        std::unique_ptr<Picture> picture;
        if (int code = DecodeBuffer(input, input_size, &picture, err, err_size)) return code;
        void* out = Handed(picture->rgba.data(), picture->rgba.size());
        if (!out) return Fail(OD_ERROR_OUT_OF_MEMORY, err, err_size, "out of memory");
        *pixels = static_cast<uint8_t*>(out);
        *width = picture->width;
        *height = picture->height;
        return OD_OK;
    });
}

void od_free(void* buffer) { std::free(buffer); }

}  // extern "C"
