// Palettes the user brings: palette files in the formats other tools write,
// and the -p argument of the programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "palette.h"
#include "palette_parse.h"

// The palette in a file (GIMP .gpl, Paint.NET .txt, .hex list, or an image's distinct colours),
// or null with a one-line reason naming the file, the line where there is one, and what is wrong.
//
// The formats and their rules are PaletteFromBytes's; an image gives its
// distinct colours in the order they first appear, row after row, with
// alpha ignored as the programs ignore it.
// Where the file could not be read, *error_number (when given) is the errno.
std::unique_ptr<Palette> LoadPaletteFile(const char* path, std::string* reason, int* error_number = nullptr);

// The same on a file's bytes already in memory (at most one byte past
// kMaxPaletteImageBytes need be given); `file` names it in reasons and tells
// the format where the content does not.
std::unique_ptr<Palette> PaletteFromFileBytes(std::string& bytes, const std::string& file, std::string* reason);

// What -p takes: a palette file, or a comma-separated list of #RRGGBB colours.
//
// An argument that names an existing file is that file. Otherwise one that
// holds a comma or starts with '#' is a list: each item #RRGGBB or RRGGBB,
// blanks around items allowed. Anything else is read as a file name, so a
// misspelt name is reported as a missing file. Reasons start with the
// argument as given.
std::unique_ptr<Palette> PaletteFromArgument(const char* argument, std::string* reason,
                                             int* error_number = nullptr);

// -p auto:N asks for N colours (2 to 256) chosen from the picture itself. True
// when the argument is such a request; *colours is then N, or 0 with a
// one-line reason when N is not a number from 2 to 256.
bool IsAutoPalette(const char* argument, size_t* colours, std::string* reason);
