// Animations: the reader and writer of the programs' --frames, as handles,
// and the whole job on files.
#include <cstring>
#include <string>

#include "animation_file.h"
#include "api_support.h"
#include "file_support.h"
#include "write_file.h"

struct od_animation {
    AnimationPtr reader;
};

struct od_animation_writer {
    AnimationWriterPtr writer;
    uint32_t width, height;
    size_t entries;  // indices below this are the palette's (and the transparent one)
    uint64_t frames = 0;
    bool finished = false;
};


using namespace od_api;

extern "C" {

int od_animation_open(const char* path, od_animation** animation, od_file_error* error, char* err,
                      size_t err_size) {
    Clear(err, err_size);
    if (!animation) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "animation is NULL");
    *animation = nullptr;
    return Guard(err, err_size, [&]() -> int {
        if (!path) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "path is NULL");
        FileError what;
        std::vector<uint8_t> bytes;
        if (!ReadWholeFile(path, &bytes, &what)) return FileFailure(what, error, err, err_size);
        FrameError why;
        AnimationPtr reader = OpenAnimation(std::move(bytes), &why);
        if (!reader) {
            what.path = path;
            what.no_memory = why.no_memory;
            what.message = std::string(path) + ": " + why.reason;
            return FileFailure(what, error, err, err_size);
        }
        *animation = new od_animation{std::move(reader)};
        return OD_OK;
    });
}

uint32_t od_animation_width(const od_animation* animation) {
    return animation ? AnimationWidth(*animation->reader) : 0;
}

uint32_t od_animation_height(const od_animation* animation) {
    return animation ? AnimationHeight(*animation->reader) : 0;
}

uint32_t od_animation_plays(const od_animation* animation) {
    return animation ? AnimationPlays(*animation->reader) : 0;
}

int od_animation_next(od_animation* animation, const uint8_t** pixels, uint32_t* delay_ms, char* err,
                      size_t err_size) {
    Clear(err, err_size);
    if (!animation || !pixels || !delay_ms)
        return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size,
                    !animation ? "animation is NULL" : !pixels ? "pixels is NULL" : "delay_ms is NULL");
    return Guard(err, err_size, [&]() -> int {
        FrameError why;
        if (NextFrame(animation->reader.get(), pixels, delay_ms, &why)) return 1;
        *pixels = nullptr;
        if (why.reason.empty()) return 0;
        return Fail(why.no_memory ? OD_ERROR_OUT_OF_MEMORY : OD_ERROR_FILE, err, err_size, why.reason);
    });
}

void od_animation_rewind(od_animation* animation) {
    if (animation) RewindAnimation(animation->reader.get());
}

void od_animation_close(od_animation* animation) { delete animation; }

int od_animation_writer_new(od_animation_format format, const od_palette* palette, uint32_t width, uint32_t height,
                            uint32_t plays, int transparency, od_animation_writer** writer, char* err,
                            size_t err_size) {
    Clear(err, err_size);
    if (!writer) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "writer is NULL");
    *writer = nullptr;
    return Guard(err, err_size, [&]() -> int {
        if (!palette) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "palette is NULL");
        // A C caller may pass any int here, which C++ may not load as the
        // enum: its bits are read as the int they are.
        int kind = 0;
        static_assert(sizeof kind == sizeof format, "the enum is an int");
        std::memcpy(&kind, &format, sizeof kind);
        if (kind != OD_APNG && kind != OD_GIF)
            return Fail(OD_ERROR_BAD_FORMAT, err, err_size,
                        "unknown animation format " + std::to_string(kind) + " (OD_APNG = 0 or OD_GIF = 1)");
        if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
            uint64_t{width} * height > kMaxPixels)
            return Fail(OD_ERROR_TOO_LARGE, err, err_size,
                        "frames of " + Str(width) + " x " + Str(height) + " pixels (1 to " + Str(kMaxPixels) +
                            " pixels and " + Str(kMaxSide) + " a side)");
        const Palette& colours = *palette->palette;
        if (transparency) {
            const std::string no_room = TransparencyRoom(colours.size());
            if (!no_room.empty()) return Fail(OD_ERROR_BAD_PALETTE, err, err_size, no_room);
        }
        const AnimationFormat as = kind == OD_GIF ? AnimationFormat::kGif : AnimationFormat::kApng;
        auto made = std::unique_ptr<od_animation_writer>(new od_animation_writer);
        made->writer = StartAnimation(as, width, height, colours.colours, transparency != 0, plays);
        made->width = width;
        made->height = height;
        made->entries = colours.size() + (transparency ? 1 : 0);
        *writer = made.release();
        return OD_OK;
    });
}

int od_animation_writer_append(od_animation_writer* writer, const uint8_t* indices, size_t index_stride,
                               uint32_t delay_ms, char* err, size_t err_size) {
    Clear(err, err_size);
    if (!writer) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "writer is NULL");
    if (!indices) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "indices is NULL");
    return Guard(err, err_size, [&]() -> int {
        if (writer->finished) return Fail(OD_ERROR_FILE, err, err_size, "the clip is already written");
        if (index_stride < writer->width)
            return Fail(OD_ERROR_BAD_STRIDE, err, err_size,
                        "index_stride " + Str(index_stride) + " is shorter than a row of " + Str(writer->width));
        if (writer->frames + 1 > kMaxFrames ||
            (writer->frames + 1) * writer->width * writer->height > kMaxClipPixels)
            return Fail(OD_ERROR_TOO_LARGE, err, err_size,
                        "clip too large (at most " + Str(kMaxFrames) + " frames and " + Str(kMaxClipPixels) +
                            " pixels in all)");
        for (uint32_t y = 0; y < writer->height; ++y)
            for (uint32_t x = 0; x < writer->width; ++x)
                if (indices[y * index_stride + x] >= writer->entries)
                    return Fail(OD_ERROR_BAD_INDEX, err, err_size,
                                "index " + Str(indices[y * index_stride + x]) + " at (" + Str(x) + ", " + Str(y) +
                                    ") is past the palette's " + Str(writer->entries) + " entries");
        std::string reason;
        if (!AppendFrame(writer->writer.get(), indices, index_stride, delay_ms, &reason))
            return Fail(OD_ERROR_OUT_OF_MEMORY, err, err_size, reason);
        ++writer->frames;
        return OD_OK;
    });
}

int od_animation_writer_finish(od_animation_writer* writer, const char* path, od_file_error* error, char* err,
                               size_t err_size) {
    Clear(err, err_size);
    if (!writer) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "writer is NULL");
    if (!path) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "path is NULL");
    return Guard(err, err_size, [&]() -> int {
        if (writer->finished) return Fail(OD_ERROR_FILE, err, err_size, "the clip is already written");
        writer->finished = true;
        FileError what;
        what.path = path;
        std::vector<uint8_t> file;
        std::string reason;
        if (!FinishAnimation(writer->writer.get(), &file, &reason)) {
            what.message = std::string(path) + ": " + reason;
            return FileFailure(what, error, err, err_size);
        }
        errno = 0;
        if (!WriteAll(path, file.data(), file.size(), &reason)) {
            what.errno_value = errno;
            what.message = std::string(path) + ": " + reason;
            return FileFailure(what, error, err, err_size);
        }
        return OD_OK;
    });
}

void od_animation_writer_free(od_animation_writer* writer) { delete writer; }

int od_convert_animation(int strategy, const od_palette* palette, const char* const* input_paths,
                         size_t input_count, const char* output_path, const od_options* options,
                         od_file_error* error, char* err, size_t err_size) {
    Clear(err, err_size);
    return Guard(err, err_size, [&]() -> int {
        od_options chosen;
        if (int code = ReadOptions(options, &chosen, err, err_size)) return code;
        // As od_convert_file_ex: refused rather than left unread.
        if (chosen.pixel_size > 1)
            return Fail(OD_ERROR_BAD_PIXEL_SIZE, err, err_size, "a pixel size above 1 is not yet read by files");
        const size_t automatic = chosen.auto_colours;
        if (automatic && (automatic < kMinPaletteSize || automatic > kMaxPaletteSize))
            return Fail(OD_ERROR_BAD_PALETTE, err, err_size,
                        "an automatic palette has 2 to 256 colours, not " + Str(automatic));
        // od_dither's own checks on an empty block, as od_convert_file_ex makes them.
        od_options checked = OD_OPTIONS_INIT;
        checked.threads = chosen.threads;
        checked.transparency = chosen.transparency && !automatic;
        if (int code = od_dither_ex(strategy, automatic ? od_default_palette() : palette, nullptr, OD_RGBA8, 0, 0, 0,
                                    0, 0, nullptr, 0, &checked, err, err_size))
            return code;
        if (automatic && chosen.transparency) {
            const std::string no_room = TransparencyRoom(automatic);
            if (!no_room.empty()) return Fail(OD_ERROR_BAD_PALETTE, err, err_size, no_room);
        }
        if (!input_paths || input_count == 0)
            return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, input_paths ? "no input" : "input_paths is NULL");
        for (size_t i = 0; i < input_count; ++i)
            if (!input_paths[i]) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "input_paths[" + Str(i) + "] is NULL");
        if (!output_path) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "output_path is NULL");
        FileError what;
        const Palette& given = automatic ? DefaultPalette() : *palette->palette;
        const std::vector<const char*> inputs(input_paths, input_paths + input_count);
        if (!ConvertAnimation(inputs, output_path, given, *kStrategies[strategy].strategy, chosen, &what))
            return FileFailure(what, error, err, err_size);
        return OD_OK;
    });
}

}  // extern "C"
