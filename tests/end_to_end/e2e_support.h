// Helpers for tests that run the built programs on fixture PNGs made here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

// A fresh empty directory for one test; removed with everything in it when
// the value goes out of scope.
struct TempDir {
    TempDir();
    ~TempDir();
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};

// Truecolour PNG whose pixel (x, y) is colour(x, y), a libgd truecolour value
// (alpha 0..127 in the top byte, kept in the file).
void WriteTrueColourPng(const std::string& path, int width, int height,
                        const std::function<uint32_t(int, int)>& colour);

// Palette PNG with the given colours (0xRRGGBB) whose pixel (x, y) is
// palette entry index(x, y).
void WritePalettePng(const std::string& path, int width, int height,
                     const std::vector<uint32_t>& palette,
                     const std::function<int(int, int)>& index);

struct PaletteImage {
    bool ok = false;
    bool is_palette = false;
    int width = 0, height = 0;
    std::vector<uint32_t> palette;  // 0xRRGGBB, in index order
    std::vector<int> alpha;         // libgd's 0 (opaque) to 127 (transparent) of each entry, from tRNS
    std::vector<int> indices;       // row after row
    int At(int x, int y) const { return indices[y * width + x]; }
};

PaletteImage ReadPng(const std::string& path);

struct RunResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out, err;
    long max_rss_kb = 0;  // peak resident memory of the process started
};

// Runs a built program with exactly these arguments (argv[0] included; an
// empty vector runs it with no arguments at all) and extra environment
// entries "NAME=value", without a shell.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& argv,
              const std::vector<std::string>& env = {});

// The environment of this process with the given "NAME=value" entries
// replacing any of the same name, so an override holds even when the caller's
// environment already sets that variable.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& overrides);

// The palette file formats a program's -p takes.
enum class PaletteFormat { kGimp, kPaintNet, kHex, kImage };

// Writes the colours (0xRRGGBB, in order) as a palette file of that format
// (an image is a strip of 4 x 2 swatches) and returns the path.
std::string WritePaletteFile(const std::string& path, const std::vector<uint32_t>& colours, PaletteFormat format);

// The colours as -p takes them on the command line: "#RRGGBB,#RRGGBB,...".
std::string ColourList(const std::vector<uint32_t>& colours);

// Runs a built program as `name -p PALETTE INPUT OUTPUT`.
RunResult RunWithPalette(const std::string& name, const std::string& palette, const std::string& in,
                         const std::string& out, const std::vector<std::string>& env = {});

// Full path of a program in the build tree.
std::string ProgramPath(const std::string& name);

// Every converter this build made, in the order CMake registered them.
std::vector<std::string> BuiltPrograms();

bool FileExists(const std::string& path);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace e2e
