#include "driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <getopt.h>

#include "image_decode.h"
#include "palette_file.h"

namespace {

// Help and version go to standard output; a full disk or a closed pipe
// there is a failure, not a silent success.
int Finish(const char* own_name) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    std::fprintf(stderr, "%s: standard output: %s\n", own_name, std::strerror(errno ? errno : EIO));
    return 1;
}

int Help(const char* invoked, const StrategyInfo& info) {
    const char* own_name = info.program;
    std::printf("Usage: %s [-t] [-p PALETTE] INPUT.png OUTPUT.png\n"
                "Dither an image (PNG, JPEG, WebP, GIF, TIFF or BMP) by ordered dithering into a\n"
                "palette PNG of the same size.\n"
                "OUTPUT.png may be - for standard output.\n"
                "Mixing plan: %s.\n"
                "\n"
                "  -p, --palette=PALETTE  the output's colours, 2 to 256, instead of the fixed\n"
                "                         16: a GIMP palette (.gpl), a Paint.NET palette (.txt),\n"
                "                         a list of RRGGBB lines (.hex), an image whose\n"
                "                         distinct colours are the palette (.png), or the\n"
                "                         colours themselves: #RRGGBB,#RRGGBB,..., or auto:N\n"
                "                         for N colours (2 to 256) chosen from the picture\n"
                "  -t, --transparency     keep transparency: pixels below half alpha take a\n"
                "                         transparent entry after the palette's colours\n"
                "  -h, --help             show this help and exit\n"
                "      --version          show the version and exit\n"
                "\n"
                "The manual: man %s\n",
                invoked, info.summary, own_name);
    return Finish(own_name);
}

}  // namespace

int RunDriver(int argc, char** argv, const StrategyInfo& info, const Strategy& strategy) {
    const char* own_name = info.program;
    const char* invoked = argc > 0 && argv[0] && argv[0][0] ? argv[0] : own_name;
    static const option kLongOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {"palette", required_argument, nullptr, 'p'},
        {"transparency", no_argument, nullptr, 't'},
        {nullptr, 0, nullptr, 0},
    };
    const char* palette_argument = nullptr;
    bool transparency = false;
    opterr = 0;  // the driver words its own messages
    for (int option; argc > 0 && (option = getopt_long(argc, argv, ":p:ht", kLongOptions, nullptr)) != -1;) {
        switch (option) {
            case 'p':
                palette_argument = optarg;
                break;
            case 't':
                transparency = true;
                break;
            case 'h':
                return Help(invoked, info);
            case 'V':
                std::printf("%s %s\n", own_name, DITHER_VERSION);
                return Finish(own_name);
            case ':':
                std::fprintf(stderr, "%s: option %s needs a palette\n", own_name, argv[optind - 1]);
                return 1;
            default:
                if (optopt)
                    std::fprintf(stderr, "%s: unknown option -%c (see %s --help)\n", own_name, optopt, own_name);
                else
                    std::fprintf(stderr, "%s: unknown option %s (see %s --help)\n", own_name, argv[optind - 1],
                                 own_name);
                return 1;
        }
    }
    if (argc - optind != 2) {
        std::printf("Usage: %s INPUT.png OUTPUT.png\n", invoked);
        return 1;
    }

    try {
        std::unique_ptr<Palette> custom;
        size_t auto_colours = 0;
        std::string reason;
        if (palette_argument && IsAutoPalette(palette_argument, &auto_colours, &reason)) {
            if (!auto_colours) {
                std::fprintf(stderr, "%s: %s\n", own_name, reason.c_str());
                return 1;
            }
        } else if (palette_argument) {
            custom = PaletteFromArgument(palette_argument, &reason);
            if (!custom) {
                std::fprintf(stderr, "%s: %s\n", own_name, reason.c_str());
                return 1;
            }
        }
        const Palette& palette = custom ? *custom : DefaultPalette();
        if (transparency) {
            const std::string no_room = TransparencyRoom(auto_colours ? auto_colours : palette.size());
            if (!no_room.empty()) {
                std::fprintf(stderr, "%s: %s\n", own_name, no_room.c_str());
                return 1;
            }
        }
        RemoveTemporaryOnStopSignals();
        FileError error;
        if (!ConvertFile(argv[optind], argv[optind + 1], palette, auto_colours, strategy, ThreadsFromEnvironment(),
                         &error, transparency)) {
            std::fprintf(stderr, "%s: %s\n", own_name, error.message.c_str());
            return 1;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", own_name);
        return 1;
    }
}
