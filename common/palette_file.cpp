#include "palette_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


#include "png_decode.h"

namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

// The file's bytes, up to one more than its format's limit: an image may be
// larger than a text palette. False with the system's reason.
bool ReadCapped(const char* path, std::string* bytes, int* error_number) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error_number = errno;
        return false;
    }
    size_t limit = kMaxPaletteTextBytes;
    char buffer[1 << 16];
    while (bytes->size() <= limit) {
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit + 1 - bytes->size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error_number = errno;
            close(fd);
            return false;
        }
        if (n == 0) break;
        bytes->append(buffer, static_cast<size_t>(n));
        if (std::string_view(*bytes).substr(0, kPngSignature.size()) == kPngSignature) limit = kMaxPaletteImageBytes;
    }
    close(fd);
    return true;
}

// The image's distinct colours in the order they first appear, row by row.
std::unique_ptr<Palette> FromImage(std::string& bytes, const std::string& file, std::string* reason) {
    FILE* in = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!in) {
        *reason = file + ": " + std::strerror(errno);
        return nullptr;
    }
    DecodedPng png = DecodePng(in, kMaxPaletteImagePixels);
    std::fclose(in);
    if (!png.image) {
        *reason = file + ": " + png.reason;
        return nullptr;
    }
    const uint32_t width = png.image->width, height = png.image->height;
    std::vector<uint32_t> pixels(size_t{width} * height);
    const uint8_t* p = png.image->rgba.data();
    for (size_t i = 0; i < pixels.size(); ++i, p += 4) pixels[i] = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    png.image.reset();
    return PaletteFromPixels(pixels.data(), width, height, file, reason);
}

}  // namespace

std::unique_ptr<Palette> PaletteFromFileBytes(std::string& bytes, const std::string& file, std::string* reason) {
    bool image = false;
    std::unique_ptr<Palette> palette = PaletteFromBytes(bytes, file, &image, reason);
    return image ? FromImage(bytes, file, reason) : std::move(palette);
}

std::unique_ptr<Palette> LoadPaletteFile(const char* path, std::string* reason, int* error_number) {
    const std::string file = path;
    std::string bytes;
    int error = 0;
    if (!ReadCapped(path, &bytes, &error)) {
        *reason = file + ": " + std::strerror(error);
        if (error_number) *error_number = error;
        return nullptr;
    }
    return PaletteFromFileBytes(bytes, file, reason);
}

std::unique_ptr<Palette> PaletteFromArgument(const char* argument, std::string* reason, int* error_number) {
    if (!*argument) {
        *reason = "an empty palette argument";
        return nullptr;
    }
    struct stat st;
    const bool is_file = stat(argument, &st) == 0;
    if (is_file || (!std::strchr(argument, ',') && argument[0] != '#')) return LoadPaletteFile(argument, reason, error_number);
    // A list of thousands of colours is named by its start, so that the
    // message stays one readable line.
    std::string shown = argument;
    if (shown.size() > 64) shown = shown.substr(0, 48) + "... (" + std::to_string(shown.size()) + " bytes)";
    return PaletteFromList(argument, shown + ": ", reason);
}

bool IsAutoPalette(const char* argument, size_t* colours, std::string* reason) {
    if (std::strncmp(argument, "auto:", 5) != 0) return false;
    const char* digits = argument + 5;
    size_t n = 0, length = 0;
    for (; std::isdigit(static_cast<unsigned char>(digits[length])) && length < 4; ++length)
        n = n * 10 + static_cast<size_t>(digits[length] - '0');
    *colours = 0;
    if (length == 0 || digits[length] != '\0' || n < kMinPaletteSize || n > kMaxPaletteSize)
        *reason = std::string(argument) + ": an automatic palette has 2 to 256 colours, as auto:16";
    else
        *colours = n;
    return true;
}
