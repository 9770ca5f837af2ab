// The palette formats themselves, on bytes already in memory: what the
// programs make of a palette file once it is read, and what the page makes
// of a file the user opens. Nothing here touches files or decodes images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "palette.h"

// A text palette of 256 colours takes a few kilobytes; anything over 1 MiB
// is refused before it is parsed.
constexpr size_t kMaxPaletteTextBytes = size_t{1} << 20;

// Palettes shared as images are strips or grids of swatches: files up to
// 16 MiB and images up to 2^20 pixels are read, larger ones refused.
constexpr size_t kMaxPaletteImageBytes = size_t{16} << 20;
constexpr uint64_t kMaxPaletteImagePixels = uint64_t{1} << 20;

// A palette file format, for lists shown to the user.
struct PaletteFormat {
    const char* name;        // "GIMP palette"
    const char* extension;   // "gpl", without the dot, in lower case
    const char* short_name;  // "GIMP .gpl", as the unknown-format message lists it
    const char* help;        // "a GIMP palette", as --help lists it with its extension
    const char* content;     // how its content is told, for the guides
};

// The formats, in the order their content is tested: the PNG image, then
// the text formats.
const std::vector<PaletteFormat>& PaletteFormats();

// "GIMP .gpl, Paint.NET .txt, .hex list or PNG image": the field of every
// format in prose, the last after last_joint, each followed by " (.EXT)"
// with extensions.
std::string PaletteFormatList(const char* PaletteFormat::*field, const char* last_joint, bool extensions);

// ".png,.gpl,.txt,.hex", for a file chooser's filter.
std::string PaletteExtensions();

// Whether the bytes start with the PNG signature.
bool LooksLikePng(const char* bytes, size_t size);

// The palette in a file's bytes (at most one byte past the larger limit
// need be given), or null with a one-line reason that starts with `file`.
// The format is told by the content first (a PNG signature, the "GIMP
// Palette" header, a first line of ';' or of 8 or 6 hex digits) and by the
// extension of `file` only when the content does not tell. Text formats take
// a byte-order mark, blank lines and CRLF line ends. For an image, null with
// *is_image set: its decoded pixels go to PaletteFromPixels.
std::unique_ptr<Palette> PaletteFromBytes(const std::string& bytes, const std::string& file, bool* is_image,
                                          std::string* reason);

// An image's distinct colours (0xRRGGBB, the top byte ignored as alpha is)
// in the order they first appear, row after row; more than 256 are refused.
std::unique_ptr<Palette> PaletteFromPixels(const uint32_t* pixels, uint32_t width, uint32_t height,
                                           const std::string& file, std::string* reason);

// A comma-separated list of #RRGGBB or RRGGBB, blanks around items allowed;
// reasons start with `where`.
std::unique_ptr<Palette> PaletteFromList(std::string_view list, const std::string& where, std::string* reason);
