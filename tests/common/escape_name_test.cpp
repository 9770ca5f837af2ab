// Names made safe for one line of a terminal, byte by byte.
#include <gtest/gtest.h>

#include "escape_name.h"

namespace {

TEST(EscapeName, ControlsAndStrayBytesAreWrittenOutAndUtf8Passes) {
    struct Case {
        const char* what;
        std::string name, shown;
    };
    const Case cases[] = {
        {"plain", "photo 1.png", "photo 1.png"},
        {"newline", "two\nlines", "two\\nlines"},
        {"carriage return", "a\rb", "a\\x0Db"},
        {"tab", "a\tb", "a\\tb"},
        {"backslash", "a\\b", "a\\\\b"},
        {"escape", "\x1b[31m", "\\x1B[31m"},
        {"DEL", "a\x7f", "a\\x7F"},
        {"C1 CSI as UTF-8", "\xC2\x9B" "2J", "\\xC2\\x9B2J"},
        {"C1 first as UTF-8", "\xC2\x80", "\\xC2\\x80"},
        {"raw CSI", "\x9B" "2J", "\\x9B2J"},
        {"raw 0x80", "a\x80", "a\\x80"},
        {"raw 0xFF", "\xFF", "\\xFF"},
        {"no-break space", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
        {"e acute", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"e caron, whose second byte is 0x9B", "\xC4\x9B", "\xC4\x9B"},
        {"euro sign", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"emoji", "\xF0\x9F\x8E\xA8", "\xF0\x9F\x8E\xA8"},
        {"cut short", "\xE2\x82", "\\xE2\\x82"},
        {"overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
        {"overlong three bytes", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
        {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"lead byte then ASCII", "\xC3" "a", "\\xC3a"},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeName(c.name), c.shown) << c.what;
}

// A message whose names a program escaped already is relayed as it is,
// its backslashes not doubled; its controls are written out all the same.
TEST(EscapeName, RelayedMessagesKeepTheirEscapes) {
    const std::string name = "two\nlines \x9B.png";
    const std::string message = "prog: " + EscapeName(name) + ": No such file or directory";
    EXPECT_EQ(EscapeControls(message), message);
    EXPECT_EQ(EscapeControls("a\nb\x9B\\c"), "a\\nb\\x9B\\c");
}

}  // namespace
