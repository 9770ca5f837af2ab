#include "palette_parse.h"

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
constexpr std::string_view kByteOrderMark("\xEF\xBB\xBF", 3);

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly `digits` hex digits, as a number.
bool ParseHex(std::string_view text, size_t digits, uint32_t* value) {
    if (text.size() != digits) return false;
    uint32_t v = 0;
    for (char c : text) {
        const int d = HexDigit(c);
        if (d < 0) return false;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    *value = v;
    return true;
}

// RRGGBB or #RRGGBB.
bool ParseHexColour(std::string_view text, uint32_t* colour) {
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    return ParseHex(text, 6, colour);
}

// Text from a file or an argument, cut short for a message.
std::string Quoted(std::string_view text) {
    constexpr size_t kShown = 24;
    if (text.size() <= kShown) return "\"" + std::string(text) + "\"";
    return "\"" + std::string(text.substr(0, kShown)) + "...\"";
}

// The colours found so far. Every message starts with `where`: the file
// and line, or the argument.
struct Collector {
    std::vector<uint32_t> colours;
    std::unordered_set<uint32_t> seen;

    bool Add(uint32_t colour, const std::string& where, std::string* reason) {
        if (colours.size() == kMaxPaletteSize) {
            *reason = where + "more than 256 colours";
            return false;
        }
        colours.push_back(colour);
        if (seen.insert(colour).second) return true;
        // The colours before this one are distinct, so the only pair
        // MakePalette can find is this colour and its earlier copy: its
        // message names both positions.
        std::string duplicate;
        MakePalette(colours.data(), colours.size(), &duplicate);
        *reason = where + duplicate;
        return false;
    }

    std::unique_ptr<Palette> Finish(const std::string& where, std::string* reason) const {
        std::string why;
        auto palette = MakePalette(colours.data(), colours.size(), &why);
        if (!palette) *reason = where + why;
        return palette;
    }
};

std::string_view FirstLine(std::string_view text) { return Trim(text.substr(0, text.find('\n'))); }

std::string_view FirstNonBlankLine(std::string_view text) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        if (!line.empty()) return line;
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return {};
}

// Whether the file's name ends in .EXTENSION, in any case.
bool HasExtension(const std::string& path, std::string_view extension) {
    const size_t dot = path.rfind('.'), slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    const std::string_view given = std::string_view(path).substr(dot + 1);
    if (given.size() != extension.size()) return false;
    for (size_t i = 0; i < given.size(); ++i)
        if ((given[i] | 0x20) != extension[i]) return false;
    return true;
}

// Calls line(number, trimmed text) for every line until it returns false.
template <class Visit>
bool ForEachLine(std::string_view text, Visit line) {
    for (size_t number = 1; !text.empty(); ++number) {
        const size_t end = text.find('\n');
        if (!line(number, Trim(text.substr(0, end)))) return false;
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return true;
}

// One channel of a GIMP colour line: a decimal integer 0..255.
enum class Channel { kOk, kNotANumber, kOutOfRange };

Channel ParseChannel(std::string_view token, uint32_t* value) {
    std::string_view digits = token;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    if (digits.empty()) return Channel::kNotANumber;
    uint32_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return Channel::kNotANumber;
        if (v <= 255) v = v * 10 + static_cast<uint32_t>(c - '0');  // stops growing past 255
    }
    if (v > 255 || (negative && v != 0)) return Channel::kOutOfRange;
    *value = v;
    return Channel::kOk;
}

std::string_view NextToken(std::string_view* rest) {
    size_t start = 0;
    while (start < rest->size() && IsBlank((*rest)[start])) ++start;
    size_t end = start;
    while (end < rest->size() && !IsBlank((*rest)[end])) ++end;
    const std::string_view token = rest->substr(start, end - start);
    rest->remove_prefix(end);
    return token;
}

// "GIMP Palette", then Name: and Columns: lines, '#' comments and lines of
// R G B (decimal) with an optional name after them.
bool ParseGimp(std::string_view text, const std::string& file, Collector* collector, std::string* reason) {
    if (FirstLine(text) != "GIMP Palette") {
        *reason = file + ": line 1: expected the header \"GIMP Palette\"";
        return false;
    }
    return ForEachLine(text, [&](size_t number, std::string_view line) {
        if (number == 1 || line.empty() || line.front() == '#' || StartsWith(line, "Name:") ||
            StartsWith(line, "Columns:"))
            return true;
        const std::string where = file + ": line " + std::to_string(number) + ": ";
        uint32_t rgb[3];
        std::string_view rest = line;
        for (uint32_t& channel : rgb) {
            const std::string_view token = NextToken(&rest);
            switch (ParseChannel(token, &channel)) {
                case Channel::kOk:
                    break;
                case Channel::kNotANumber:
                    *reason = where + "expected R G B and an optional name";
                    return false;
                case Channel::kOutOfRange:
                    *reason = where + "channel " + Quoted(token) + " is outside 0-255";
                    return false;
            }
        }
        return collector->Add(rgb[0] << 16 | rgb[1] << 8 | rgb[2], where, reason);
    });
}

// ';' comments and lines of AARRGGBB; the alpha byte is dropped.
bool ParsePaintNet(std::string_view text, const std::string& file, Collector* collector, std::string* reason) {
    return ForEachLine(text, [&](size_t number, std::string_view line) {
        if (line.empty() || line.front() == ';') return true;
        const std::string where = file + ": line " + std::to_string(number) + ": ";
        uint32_t argb;
        if (!ParseHex(line, 8, &argb)) {
            *reason = where + "expected AARRGGBB (8 hex digits)";
            return false;
        }
        return collector->Add(argb & 0xFFFFFF, where, reason);
    });
}

// One RRGGBB or #RRGGBB a line.
bool ParseHexList(std::string_view text, const std::string& file, Collector* collector, std::string* reason) {
    return ForEachLine(text, [&](size_t number, std::string_view line) {
        if (line.empty()) return true;
        const std::string where = file + ": line " + std::to_string(number) + ": ";
        uint32_t colour;
        if (!ParseHexColour(line, &colour)) {
            const std::string_view digits = !line.empty() && line.front() == '#' ? line.substr(1) : line;
            *reason = where + (ParseHex(digits, 8, &colour)
                                   ? "8 hex digits, but a .hex line is RRGGBB or #RRGGBB (AARRGGBB is a Paint.NET .txt "
                                     "line)"
                                   : "expected RRGGBB or #RRGGBB");
            return false;
        }
        return collector->Add(colour, where, reason);
    });
}

// How each format is told by its content: `text` is the file after any
// byte-order mark. The table tries them in its order.
bool IsPngImage(std::string_view bytes, std::string_view) { return StartsWith(bytes, kPngSignature); }
bool IsGimp(std::string_view, std::string_view text) { return FirstLine(text) == "GIMP Palette"; }
bool IsPaintNet(std::string_view, std::string_view text) {
    const std::string_view line = FirstNonBlankLine(text);
    uint32_t colour;
    return (!line.empty() && line.front() == ';') || ParseHex(line, 8, &colour);
}
bool IsHexList(std::string_view, std::string_view text) {
    uint32_t colour;
    return ParseHexColour(FirstNonBlankLine(text), &colour);
}

struct FormatRow {
    PaletteFormat format;
    bool (*told)(std::string_view bytes, std::string_view text);
    // Null for an image, whose pixels are decoded elsewhere.
    bool (*parse)(std::string_view text, const std::string& file, Collector* collector, std::string* reason);
};

// Every palette format, once: the programs' --help, the unknown-format
// message, the page's file filter and the guides take their lists from here.
const FormatRow kFormats[] = {
    {{"PNG image", "png", "PNG image", "an image whose distinct colours are the palette", "the PNG signature"},
     IsPngImage, nullptr},
    {{"GIMP palette", "gpl", "GIMP .gpl", "a GIMP palette", "a first line GIMP Palette"}, IsGimp, ParseGimp},
    {{"Paint.NET palette", "txt", "Paint.NET .txt", "a Paint.NET palette", "a first line of ; or of 8 hex digits"},
     IsPaintNet, ParsePaintNet},
    {{"hex list", "hex", ".hex list", "a list of RRGGBB lines", "a first line of 6 hex digits, # allowed"},
     IsHexList, ParseHexList},
};

}  // namespace

bool LooksLikePng(const char* bytes, size_t size) {
    return StartsWith(std::string_view(bytes ? bytes : "", bytes ? size : 0), kPngSignature);
}

std::unique_ptr<Palette> PaletteFromBytes(const std::string& bytes, const std::string& file, bool* is_image,
                                          std::string* reason) {
    *is_image = false;
    const bool image = StartsWith(bytes, kPngSignature);
    if (image && bytes.size() > kMaxPaletteImageBytes) {
        *reason = file + ": too large for a palette image (over 16 MiB)";
        return nullptr;
    }
    if (!image && bytes.size() > kMaxPaletteTextBytes) {
        *reason = file + ": too large for a palette file (over 1 MiB)";
        return nullptr;
    }
    std::string_view text = bytes;
    if (StartsWith(text, kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    const FormatRow* row = nullptr;
    for (const FormatRow& candidate : kFormats)
        if (!row && candidate.told(bytes, text)) row = &candidate;
    for (const FormatRow& candidate : kFormats)
        if (!row && HasExtension(file, candidate.format.extension)) row = &candidate;
    // A .hex file of 8-digit lines is refused by the .hex rules, not read
    // as AARRGGBB with its first byte dropped.
    if (row && row->parse == ParsePaintNet && HasExtension(file, "hex"))
        for (const FormatRow& candidate : kFormats)
            if (candidate.parse == ParseHexList) row = &candidate;
    if (row && !row->parse) {
        *is_image = true;
        return nullptr;
    }
    if (!row) {
        *reason = file + ": unknown palette format (not a " + PaletteFormatList(&PaletteFormat::short_name, " or ", false) +
                  ")";
        return nullptr;
    }
    Collector collector;
    const bool parsed = row->parse(text, file, &collector, reason);
    return parsed ? collector.Finish(file + ": ", reason) : nullptr;
}

const std::vector<PaletteFormat>& PaletteFormats() {
    static const std::vector<PaletteFormat> formats = [] {
        std::vector<PaletteFormat> list;
        for (const FormatRow& row : kFormats) list.push_back(row.format);
        return list;
    }();
    return formats;
}

std::string PaletteFormatList(const char* PaletteFormat::*field, const char* last_joint, bool extensions) {
    std::string list;
    const size_t count = sizeof kFormats / sizeof kFormats[0];
    for (size_t i = 0; i < count; ++i) {
        // The image last in prose, as the least usual.
        const PaletteFormat& format = kFormats[(i + 1) % count].format;
        list += std::string(i == 0 ? "" : i + 1 == count ? last_joint : ", ") + format.*field;
        if (extensions) list += std::string(" (.") + format.extension + ")";
    }
    return list;
}

std::string PaletteExtensions() {
    std::string list;
    for (const FormatRow& row : kFormats) list += std::string(list.empty() ? "." : ",.") + row.format.extension;
    return list;
}

std::unique_ptr<Palette> PaletteFromPixels(const uint32_t* pixels, uint32_t width, uint32_t height,
                                           const std::string& file, std::string* reason) {
    Collector collector;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Alpha plays no part, as in the programs' own reading of images.
            const uint32_t colour = pixels[size_t{y} * width + x] & 0xFFFFFF;
            if (collector.seen.count(colour)) continue;
            if (collector.colours.size() == kMaxPaletteSize) {
                *reason = file + ": more than 256 distinct colours (a 257th at x " + std::to_string(x) + ", y " +
                          std::to_string(y) + ")";
                return nullptr;
            }
            collector.colours.push_back(colour);
            collector.seen.insert(colour);
        }
    }
    return collector.Finish(file + ": ", reason);
}

// #RRGGBB,#RRGGBB,... (the '#' optional, blanks around items allowed).
std::unique_ptr<Palette> PaletteFromList(std::string_view list, const std::string& where, std::string* reason) {
    Collector collector;
    for (size_t item = 1;; ++item) {
        const size_t comma = list.find(',');
        const std::string_view text = Trim(list.substr(0, comma));
        uint32_t colour;
        if (text.empty()) {
            *reason = where + "item " + std::to_string(item) + " is empty";
            return nullptr;
        }
        if (!ParseHexColour(text, &colour)) {
            *reason = where + "item " + std::to_string(item) + " " + Quoted(text) + " is not #RRGGBB";
            return nullptr;
        }
        if (!collector.Add(colour, where, reason)) return nullptr;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return collector.Finish(where, reason);
}

