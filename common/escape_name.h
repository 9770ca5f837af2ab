// Names and other words from outside (file names, arguments) made safe to
// print on one line of a terminal.
#pragma once

#include <string>

// The text with a backslash, newline and tab written as \\, \n and \t, and
// every other control written as \xHH: C0 controls, DEL, the C1 controls
// (U+0080 to U+009F, as UTF-8 writes them) and every byte that is not part
// of well-formed UTF-8, such as a lone 0x9B, which a Latin-1 terminal
// takes for CSI. Well-formed UTF-8 otherwise passes as it is.
std::string EscapeName(const std::string& name);

// The same for a message whose names are escaped already, such as a
// program's own line relayed: controls and stray bytes are written out,
// and a backslash is kept as it is, not doubled.
std::string EscapeControls(const std::string& message);
