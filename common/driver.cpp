#include "driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <getopt.h>

#include "animation_file.h"
#include "command_options.h"
#include "escape_name.h"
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

std::string UsageLine(const char* invoked) {
    return std::string("Usage: ") + invoked + " " + ConversionOptionsUsage() + " INPUT OUTPUT.png\n";
}

int Help(const char* invoked, const StrategyInfo& info) {
    const char* own_name = info.program;
    std::printf("%s"
                "Dither an image (PNG, JPEG, WebP, GIF, TIFF or BMP) by ordered dithering into a\n"
                "palette PNG of the same size (with -s, one pixel a block).\n"
                "INPUT may be - for standard input, OUTPUT.png - for standard output.\n"
                "Mixing plan: %s.\n"
                "\n"
                "%s"
                "  -h, --help             show this help and exit\n"
                "      --version          show the version and exit\n"
                "\n"
                "The manual: man %s\n",
                UsageLine(invoked).c_str(), info.summary, ConversionOptionsHelp().c_str(), own_name);
    return Finish(own_name);
}

}  // namespace

int RunDriver(int argc, char** argv, const StrategyInfo& info, const Strategy& strategy) {
    const char* own_name = info.program;
    const char* invoked = argc > 0 && argv[0] && argv[0][0] ? argv[0] : own_name;
    enum { kVersion = 256 };
    std::string short_options = ":h";
    std::vector<option> long_options = {{"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, kVersion}};
    AddConversionOptions(&short_options, &long_options);
    long_options.push_back({nullptr, 0, nullptr, 0});
    ConversionArguments arguments;
    opterr = 0;  // the driver words its own messages
    for (int option;
         argc > 0 && (option = getopt_long(argc, argv, short_options.c_str(), long_options.data(), nullptr)) != -1;) {
        std::string reason;
        if (const CommandOption* row = FindConversionOption(option)) {
            if (!row->take(optarg, &arguments, &reason)) {
                std::fprintf(stderr, "%s: -%c: %s\n", own_name, option, EscapeName(reason).c_str());
                return 1;
            }
            continue;
        }
        switch (option) {
            case 'h':
                return Help(invoked, info);
            case kVersion:
                std::printf("%s %s\n", own_name, DITHER_VERSION);
                return Finish(own_name);
            case ':':
                std::fprintf(stderr, "%s: option %s needs a %s\n", own_name, EscapeName(argv[optind - 1]).c_str(),
                             ConversionOptionValueName(optopt).c_str());
                return 1;
            default:
                if (optopt)
                    std::fprintf(stderr, "%s: unknown option -%s (see %s --help)\n", own_name,
                                 EscapeName(std::string(1, static_cast<char>(optopt))).c_str(), own_name);
                else
                    std::fprintf(stderr, "%s: unknown option %s (see %s --help)\n", own_name,
                                 EscapeName(argv[optind - 1]).c_str(), own_name);
                return 1;
        }
    }
    // An animated GIF can only be written frame by frame.
    if (argc - optind >= 2 && FormatOfPath(argv[argc - 1]) == AnimationFormat::kGif) arguments.options.frames = 1;
    const bool frames = arguments.options.frames != 0;
    if (argc - optind != 2 && !(frames && argc - optind > 2)) {
        std::fprintf(stderr, "%s", UsageLine(invoked).c_str());
        std::fprintf(stderr, "Try '%s --help' for more.\n", own_name);
        return 1;
    }
    const char* palette_argument = arguments.palette;
    const bool transparency = arguments.options.transparency != 0;

    try {
        std::unique_ptr<Palette> custom;
        size_t auto_colours = 0;
        std::string reason;
        if (palette_argument && IsAutoPalette(palette_argument, &auto_colours, &reason)) {
            if (!auto_colours) {
                std::fprintf(stderr, "%s: %s\n", own_name, EscapeName(reason).c_str());
                return 1;
            }
        } else if (palette_argument) {
            custom = PaletteFromArgument(palette_argument, &reason);
            if (!custom) {
                std::fprintf(stderr, "%s: %s\n", own_name, EscapeName(reason).c_str());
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
        od_options options = arguments.options;
        options.threads = static_cast<int>(ThreadsFromEnvironment());
        options.auto_colours = static_cast<unsigned>(auto_colours);
        if (frames) {
            std::vector<std::string> expanded;
            std::vector<const char*> inputs(argv + optind, argv + argc - 1);
            if (inputs.size() == 1 && !ExpandFramePattern(inputs[0], &expanded, &reason)) {
                std::fprintf(stderr, "%s: %s\n", own_name, EscapeName(reason).c_str());
                return 1;
            }
            if (!expanded.empty()) {
                inputs.clear();
                for (const std::string& name : expanded) inputs.push_back(name.c_str());
            }
            if (!ConvertAnimation(inputs, argv[argc - 1], palette, strategy, options, &error)) {
                std::fprintf(stderr, "%s: %s\n", own_name, EscapeName(error.message).c_str());
                return 1;
            }
            return 0;
        }
        if (!ConvertFile(argv[optind], argv[optind + 1], palette, strategy, options, &error)) {
            std::fprintf(stderr, "%s: %s\n", own_name, EscapeName(error.message).c_str());
            return 1;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", own_name);
        return 1;
    }
}
