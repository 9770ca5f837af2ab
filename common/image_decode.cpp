#include "image_decode.h"

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstring>
#include <vector>

#include <sys/stat.h>

#include <tiffio.h>

namespace {

// The last message libgd gave on this thread, and how many: libgd reports
// through one process-wide callback, and calls it on the decoding thread.
thread_local std::string gd_message;
thread_local int gd_messages = 0;

void KeepGdMessage(int, const char* format, va_list arguments) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, arguments);
    gd_message = text;
    while (!gd_message.empty() && (gd_message.back() == '\n' || gd_message.back() == ' ')) gd_message.pop_back();
    ++gd_messages;
}

// libtiff's errors likewise; its warnings (a tag it skips) change nothing.
thread_local std::string tiff_message;
thread_local int tiff_errors = 0;

void KeepTiffError(const char* module, const char* format, va_list arguments) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, arguments);
    tiff_message = module ? std::string(module) + ": " + text : text;
    ++tiff_errors;
}

void IgnoreTiffWarning(const char*, const char*, va_list) {}

struct Size {
    bool found;
    uint64_t width, height;
};

uint32_t Le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
uint32_t Le24(const uint8_t* p) { return Le16(p) | uint32_t{p[2]} << 16; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }
uint32_t Be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }

// The frame header's size: the first SOFn marker before the scan data.
Size JpegSize(const uint8_t* b, size_t n) {
    size_t i = 2;
    while (i < n) {
        if (b[i] != 0xFF) return {false, 0, 0};
        while (i < n && b[i] == 0xFF) ++i;  // fill bytes
        if (i >= n) break;
        const uint8_t marker = b[i++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
        if (marker == 0xD9 || marker == 0xDA || i + 2 > n) break;
        const size_t length = Be16(b + i);
        // SOF0..SOF15, less DHT, JPG and DAC, which share the range.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (length < 7 || i + 7 > n) break;
            return {true, Be16(b + i + 5), Be16(b + i + 3)};
        }
        if (length < 2) break;
        i += length;
    }
    return {false, 0, 0};
}

// The canvas of an extended file, or the frame of a simple lossy or lossless one.
Size WebpSize(const uint8_t* b, size_t n) {
    if (n >= 30 && std::memcmp(b + 12, "VP8X", 4) == 0) return {true, Le24(b + 24) + 1ull, Le24(b + 27) + 1ull};
    if (n >= 25 && std::memcmp(b + 12, "VP8L", 4) == 0 && b[20] == 0x2F) {
        const uint32_t bits = Le32(b + 21);
        return {true, (bits & 0x3FFF) + 1ull, ((bits >> 14) & 0x3FFF) + 1ull};
    }
    if (n >= 30 && std::memcmp(b + 12, "VP8 ", 4) == 0 && b[23] == 0x9D && b[24] == 0x01 && b[25] == 0x2A)
        return {true, Le16(b + 26) & 0x3FFFu, Le16(b + 28) & 0x3FFFu};
    return {false, 0, 0};
}

// ImageWidth and ImageLength of the first directory, the one libgd reads.
Size TiffSize(const uint8_t* b, size_t n) {
    if (n < 8) return {false, 0, 0};  // the byte order and the first directory's offset
    const bool little = b[0] == 'I';
    auto u16 = [&](size_t at) { return little ? Le16(b + at) : Be16(b + at); };
    auto u32 = [&](size_t at) { return little ? Le32(b + at) : Be32(b + at); };
    const uint64_t directory = u32(4);
    if (directory + 2 > n) return {false, 0, 0};
    const uint32_t entries = u16(directory);
    Size size{false, 0, 0};
    bool width = false, height = false;
    for (uint32_t e = 0; e < entries; ++e) {
        const uint64_t at = directory + 2 + 12ull * e;
        if (at + 12 > n) return {false, 0, 0};
        const uint32_t tag = u16(at), type = u16(at + 2);
        if (tag != 256 && tag != 257) continue;
        const uint64_t value = type == 3 ? u16(at + 8) : type == 4 ? u32(at + 8) : 0;
        if (tag == 256) size.width = value, width = true;
        else size.height = value, height = true;
    }
    size.found = width && height;
    return size;
}

// Windows headers hold signed sizes (a negative height is a top-down
// image); the old OS/2 header holds 16-bit ones.
Size BmpSize(const uint8_t* b, size_t n) {
    if (n < 26) return {false, 0, 0};
    if (Le32(b + 14) == 12) return {true, Le16(b + 18), Le16(b + 20)};
    const int32_t width = static_cast<int32_t>(Le32(b + 18)), height = static_cast<int32_t>(Le32(b + 22));
    auto magnitude = [](int32_t v) { return v < 0 ? uint64_t{0} - static_cast<uint64_t>(int64_t{v}) : uint64_t(v); };
    return {true, magnitude(width), magnitude(height)};
}

const char* Name(ImageKind kind) {
    switch (kind) {
        case ImageKind::kJpeg: return "JPEG";
        case ImageKind::kWebp: return "WebP";
        case ImageKind::kGif: return "GIF";
        case ImageKind::kTiff: return "TIFF";
        case ImageKind::kBmp: return "BMP";
        default: return "PNG";
    }
}

}  // namespace

const char* const kKindsRead = "PNG, JPEG, WebP, GIF, TIFF or BMP";

void SilenceLibgd() {
    static const bool silenced = (gdSetErrorMethod(KeepGdMessage), TIFFSetErrorHandler(KeepTiffError),
                                  TIFFSetWarningHandler(IgnoreTiffWarning), true);
    (void)silenced;
}

ImageKind SniffImage(const uint8_t* b, size_t n) {
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n >= 8 && std::memcmp(b, png, 8) == 0) return ImageKind::kPng;
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageKind::kJpeg;
    if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0) return ImageKind::kWebp;
    if (n >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0)) return ImageKind::kGif;
    if (n >= 4 && (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0)) return ImageKind::kTiff;
    if (n >= 2 && b[0] == 'B' && b[1] == 'M') return ImageKind::kBmp;
    return ImageKind::kUnknown;
}

ImageSize ImageSizeOfBytes(ImageKind kind, const uint8_t* bytes, size_t n) {
    Size size{false, 0, 0};
    switch (kind) {
        case ImageKind::kPng:
            // IHDR follows the signature, its width and height first.
            if (n >= 24 && std::memcmp(bytes + 12, "IHDR", 4) == 0) size = {true, Be32(bytes + 16), Be32(bytes + 20)};
            break;
        case ImageKind::kJpeg: size = JpegSize(bytes, n); break;
        case ImageKind::kWebp: size = WebpSize(bytes, n); break;
        case ImageKind::kGif:
            if (n >= 10) size = {true, Le16(bytes + 6), Le16(bytes + 8)};
            break;
        case ImageKind::kTiff: size = TiffSize(bytes, n); break;
        case ImageKind::kBmp: size = BmpSize(bytes, n); break;
        default: break;
    }
    return {size.found, size.width, size.height};
}

DecodedImage DecodeImageBytes(ImageKind kind, const uint8_t* bytes, size_t size, uint64_t max_pixels) {
    const std::string name = Name(kind);
    if (size > static_cast<size_t>(INT_MAX))
        return {nullptr, "file too large (" + std::to_string(size) + " bytes; at most " + std::to_string(INT_MAX) +
                             " for a " + name + " file)"};
    Size dimensions{false, 0, 0};
    switch (kind) {
        case ImageKind::kJpeg: dimensions = JpegSize(bytes, size); break;
        case ImageKind::kWebp: dimensions = WebpSize(bytes, size); break;
        case ImageKind::kGif:
            if (size >= 10) dimensions = {true, Le16(bytes + 6), Le16(bytes + 8)};
            break;
        case ImageKind::kTiff: dimensions = TiffSize(bytes, size); break;
        case ImageKind::kBmp: dimensions = BmpSize(bytes, size); break;
        default: return {nullptr, std::string("not a ") + kKindsRead + " file"};
    }
    if (!dimensions.found) return {nullptr, "damaged " + name + " file (no image size in its header)"};
    if (dimensions.width == 0 || dimensions.height == 0)
        return {nullptr, "damaged " + name + " file (an image of " + std::to_string(dimensions.width) + " x " +
                             std::to_string(dimensions.height) + " pixels)"};
    if (dimensions.width > kMaxSide || dimensions.height > kMaxSide ||
        dimensions.width * dimensions.height > max_pixels)
        return {nullptr, "image too large (" + std::to_string(dimensions.width) + " x " +
                             std::to_string(dimensions.height) + " pixels; at most " + std::to_string(max_pixels) +
                             " pixels and " + std::to_string(kMaxSide) + " a side)"};

    void* data = const_cast<uint8_t*>(bytes);  // libgd reads its input through a non-const pointer
    const int length = static_cast<int>(size);
    SilenceLibgd();
    gd_messages = 0;
    tiff_errors = 0;
    gdImagePtr image = nullptr;
    switch (kind) {
        case ImageKind::kJpeg: image = gdImageCreateFromJpegPtrEx(length, data, 0); break;
        case ImageKind::kWebp: image = gdImageCreateFromWebpPtr(length, data); break;
        case ImageKind::kGif: image = gdImageCreateFromGifPtr(length, data); break;
        case ImageKind::kTiff: image = gdImageCreateFromTiffPtr(length, data); break;
        default: image = gdImageCreateFromBmpPtr(length, data); break;
    }
    // libjpeg finishes a damaged or cut-short file in grey with only a
    // warning, libtiff one whose strips it cannot read with an error; such
    // a file is refused, not half converted.
    if (tiff_errors) gd_message = tiff_message;
    const bool damaged = kind == ImageKind::kTiff ? tiff_errors > 0 : kind == ImageKind::kJpeg && gd_messages > 0;
    if (image && damaged) {
        gdImageDestroy(image);
        image = nullptr;
    }
    if (!image)
        return {nullptr, "damaged or truncated " + name + " file" +
                             (gd_messages || tiff_errors ? " (" + gd_message + ")" : "")};
    return {image, {}};
}

DecodedPng DecodeImageFile(FILE* in, uint64_t max_pixels) {
    DecodedPng result{nullptr, false, false, 0, {}};
    auto failed_read = [&result]() {
        result.errno_value = errno ? errno : EIO;
        result.reason = std::strerror(result.errno_value);
        return result;
    };
    std::vector<uint8_t> bytes(kSniffBytes);
    bytes.resize(std::fread(bytes.data(), 1, kSniffBytes, in));
    if (std::ferror(in)) return failed_read();
    const ImageKind kind = SniffImage(bytes.data(), bytes.size());
    if (kind == ImageKind::kUnknown) {
        result.reason = std::string("not a ") + kKindsRead + " file";
        return result;
    }
    // A PNG is streamed from its start, as it always was; a pipe, which
    // cannot go back, is read into memory first.
    if (kind == ImageKind::kPng && std::fseek(in, 0, SEEK_SET) == 0) return DecodePng(in, max_pixels);
    struct stat st;
    if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > INT_MAX) {
        result.reason = "file too large (" + std::to_string(st.st_size) + " bytes; at most " +
                        std::to_string(INT_MAX) + ")";
        return result;
    }
    for (size_t got = bytes.size(); got > 0 && bytes.size() <= size_t{INT_MAX};) {
        const size_t at = bytes.size();
        bytes.resize(at + (size_t{1} << 20));
        got = std::fread(bytes.data() + at, 1, bytes.size() - at, in);
        bytes.resize(at + got);
    }
    if (std::ferror(in)) return failed_read();
    if (kind == ImageKind::kPng) {
        FILE* memory = fmemopen(bytes.data(), bytes.size(), "rb");
        if (!memory) return failed_read();
        result = DecodePng(memory, max_pixels);
        std::fclose(memory);
        return result;
    }
    DecodedImage decoded = DecodeImageBytes(kind, bytes.data(), bytes.size(), max_pixels);
    result.image = decoded.image;
    result.too_large = decoded.reason.rfind("image too large", 0) == 0;
    result.reason = decoded.reason;
    return result;
}
