// A plug-in as a host loads one: it links libordered_dither and converts
// the files it is handed, then is unloaded with the library.
#include "ordered_dither.h"

extern "C" __attribute__((visibility("default"))) int plugin_convert(const char* input, const char* output) {
    char err[256];
    return od_convert_file(0, od_default_palette(), input, output, err, sizeof err);
}
