#include "escape_name.h"

#include <cstdio>

namespace {

// The length of the well-formed UTF-8 sequence that starts at i, or 0:
// no overlong forms, no surrogates, nothing past U+10FFFF.
size_t Utf8Length(const std::string& s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > s.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char b = static_cast<unsigned char>(s[i + k]);
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

void Hex(std::string* out, unsigned char c) {
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02X", c);
    *out += text;
}

std::string Escape(const std::string& name, bool double_backslashes) {
    std::string out;
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '\\') {
            out += double_backslashes ? "\\\\" : "\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            Hex(&out, c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const size_t length = Utf8Length(name, i)) {
            const bool c1 = c == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F;
            for (size_t k = 0; k < length; ++k) {
                if (c1)
                    Hex(&out, static_cast<unsigned char>(name[i + k]));
                else
                    out += name[i + k];
            }
            i += length;
            continue;
        } else {
            Hex(&out, c);
        }
        ++i;
    }
    return out;
}

}  // namespace

std::string EscapeName(const std::string& name) { return Escape(name, true); }

std::string EscapeControls(const std::string& message) { return Escape(message, false); }
