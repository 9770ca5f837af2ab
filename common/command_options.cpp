#include "command_options.h"

#include "palette_parse.h"
#include "pixel_size.h"

namespace {

// The palette is read and checked where the front end is ready to (a
// folder run before any folder is made): here it is only kept.
bool TakePalette(const char* argument, ConversionArguments* arguments, std::string*) {
    arguments->palette = argument;
    return true;
}

std::vector<std::string> GivePalette(const ConversionArguments&) { return {}; }

bool TakeTransparency(const char*, ConversionArguments* arguments, std::string*) {
    arguments->options.transparency = 1;
    return true;
}

std::vector<std::string> GiveTransparency(const ConversionArguments& arguments) {
    if (!arguments.options.transparency) return {};
    return {"-t"};
}

bool TakeFrames(const char*, ConversionArguments* arguments, std::string*) {
    arguments->options.frames = 1;
    return true;
}

std::vector<std::string> GiveFrames(const ConversionArguments& arguments) {
    if (!arguments.options.frames) return {};
    return {"--frames"};
}

// Plain decimal digits, no sign, space or leading zero; the value is not
// echoed, so that the message stays one line whatever was typed.
bool TakePixelSize(const char* argument, ConversionArguments* arguments, std::string* reason) {
    unsigned n = 0;
    size_t length = 0;
    for (; argument[length] >= '0' && argument[length] <= '9' && length < 3; ++length)
        n = n * 10 + unsigned(argument[length] - '0');
    if (length == 0 || argument[length] != '\0' || argument[0] == '0' || n > kMaxPixelSize) {
        *reason = "the pixel size is a whole number from 1 to " + std::to_string(kMaxPixelSize) + ", as -s 4";
        return false;
    }
    arguments->options.pixel_size = n;
    return true;
}

std::vector<std::string> GivePixelSize(const ConversionArguments& arguments) {
    if (arguments.options.pixel_size <= 1) return {};
    return {"-s", std::to_string(arguments.options.pixel_size)};
}

}  // namespace

const CommandOption kConversionOptions[] = {
    {'p', "palette", "PALETTE",
     "the output's colours, 2 to 256, instead of the fixed 16: @FORMATS@, or the colours themselves: "
     "#RRGGBB,#RRGGBB,..., or auto:N for N colours (2 to 256) chosen from the picture",
     TakePalette, GivePalette},
    {'t', "transparency", nullptr,
     "keep transparency: pixels below half alpha take a transparent entry after the palette's colours",
     TakeTransparency, GiveTransparency},
    {'s', "pixel-size", "SIZE",
     "coarser pixels: the picture averaged over SIZE x SIZE blocks (SIZE from 1 to 64) before dithering, and "
     "the output SIZE times smaller each way, one pixel a block",
     TakePixelSize, GivePixelSize},
    {'F', "frames", nullptr,
     "every frame of an animated GIF, APNG or WebP into an APNG, or an animated GIF for an OUTPUT named .gif "
     "(which implies it), with one palette; several INPUTs, or a pattern as frame_%04d.png, are the frames of "
     "one clip. Without it the first frame, as a still PNG",
     TakeFrames, GiveFrames},
};
const size_t kConversionOptionCount = sizeof kConversionOptions / sizeof kConversionOptions[0];

const CommandOption* FindConversionOption(int short_name) {
    for (const CommandOption& row : kConversionOptions)
        if (row.short_name == short_name) return &row;
    return nullptr;
}

void AddConversionOptions(std::string* short_options, std::vector<option>* long_options) {
    for (const CommandOption& row : kConversionOptions) {
        *short_options += row.short_name;
        if (row.argument) *short_options += ':';
        long_options->push_back({row.long_name, row.argument ? required_argument : no_argument, nullptr,
                                 row.short_name});
    }
}

// A row's help with the lists it names filled in, as one line.
std::string HelpText(const CommandOption& row) {
    std::string text = row.help;
    for (char& c : text)
        if (c == '\n') c = ' ';
    const std::string formats = "@FORMATS@";
    const size_t at = text.find(formats);
    if (at != std::string::npos)
        text.replace(at, formats.size(), PaletteFormatList(&PaletteFormat::help, ", ", true));
    return text;
}

std::string ConversionOptionsHelp(size_t width) {
    constexpr size_t kLine = 79;
    std::string help;
    for (const CommandOption& row : kConversionOptions) {
        std::string line = std::string("  -") + row.short_name + ", --" + row.long_name;
        if (row.argument) line += std::string("=") + row.argument;
        line += line.size() + 1 < width ? std::string(width - line.size(), ' ') : std::string("  ");
        const size_t indent = line.size();
        // Words wrapped to the line, each line after the first indented.
        bool first_word = true;
        const std::string text = HelpText(row);
        for (size_t begin = 0; begin < text.size();) {
            size_t end = text.find(' ', begin);
            if (end == std::string::npos) end = text.size();
            const std::string word = text.substr(begin, end - begin);
            begin = end + 1;
            if (word.empty()) continue;
            if (!first_word && line.size() + 1 + word.size() > kLine) {
                help += line + "\n";
                line = std::string(indent, ' ');
                first_word = true;
            }
            line += (first_word ? "" : " ") + word;
            first_word = false;
        }
        help += line + "\n";
    }
    return help;
}

std::string ConversionOptionsUsage() {
    // Flags first, then the options with a value, as GNU usage lines go.
    std::string flags, valued;
    for (const CommandOption& row : kConversionOptions) {
        std::string& usage = row.argument ? valued : flags;
        if (!usage.empty()) usage += ' ';
        usage += std::string("[-") + row.short_name + (row.argument ? std::string(" ") + row.argument : "") + "]";
    }
    return flags.empty() || valued.empty() ? flags + valued : flags + " " + valued;
}

std::string ConversionOptionValueName(int short_name) {
    const CommandOption* row = FindConversionOption(short_name);
    std::string name = row && row->argument ? row->argument : "VALUE";
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return name;
}

std::vector<std::string> ConversionArgv(const ConversionArguments& arguments) {
    std::vector<std::string> argv;
    for (const CommandOption& row : kConversionOptions)
        for (std::string& argument : row.give(arguments)) argv.push_back(std::move(argument));
    return argv;
}

std::string ConversionArgvText(const ConversionArguments& arguments) {
    std::string text;
    for (const std::string& argument : ConversionArgv(arguments)) text += (text.empty() ? "" : " ") + argument;
    return text;
}
