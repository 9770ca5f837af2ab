// What the library does with files: palette files, the programs' whole
// job, and the version.
#include "api_support.h"
#include "image_file.h"
#include "palette_file.h"

using namespace od_api;

extern "C" {

od_palette* od_palette_load(const char* path, char* err, size_t err_size) {
    od_palette* made = nullptr;
    Guard(err, err_size, [&]() -> int {
        if (!path) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "path is NULL");
        std::string reason;
        std::unique_ptr<Palette> palette = LoadPaletteFile(path, &reason);
        if (!palette) return Fail(OD_ERROR_FILE, err, err_size, reason);
        made = new od_palette{palette.get(), std::move(palette)};
        Clear(err, err_size);
        return OD_OK;
    });
    return made;
}

int od_convert_file(int strategy, const od_palette* palette, const char* input_path,
                    const char* output_path, char* err, size_t err_size) {
    Clear(err, err_size);
    return Guard(err, err_size, [&]() -> int {
        if (int code = CheckStrategyAndPalette(strategy, palette, err, err_size)) return code;
        if (!input_path) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "input_path is NULL");
        if (!output_path) return Fail(OD_ERROR_NULL_ARGUMENT, err, err_size, "output_path is NULL");
        std::string message;
        if (!ConvertFile(input_path, output_path, *palette->palette, 0, *kStrategies[strategy].strategy, 0,
                         &message))
            return Fail(OD_ERROR_FILE, err, err_size, message);
        return OD_OK;
    });
}

const char* od_version(void) { return OD_VERSION_STRING; }

}  // extern "C"
