#include "image_decode.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include <sys/stat.h>

#include "format_decoders.h"

namespace {

uint32_t Le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
uint32_t Le24(const uint8_t* p) { return Le16(p) | uint32_t{p[2]} << 16; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }
uint32_t Be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }

// The frame header's size: the first SOFn marker before the scan data.
ImageSize JpegSize(const uint8_t* b, size_t n) {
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
ImageSize WebpSize(const uint8_t* b, size_t n) {
    if (n >= 30 && std::memcmp(b + 12, "VP8X", 4) == 0) return {true, Le24(b + 24) + 1ull, Le24(b + 27) + 1ull};
    if (n >= 25 && std::memcmp(b + 12, "VP8L", 4) == 0 && b[20] == 0x2F) {
        const uint32_t bits = Le32(b + 21);
        return {true, (bits & 0x3FFF) + 1ull, ((bits >> 14) & 0x3FFF) + 1ull};
    }
    if (n >= 30 && std::memcmp(b + 12, "VP8 ", 4) == 0 && b[23] == 0x9D && b[24] == 0x01 && b[25] == 0x2A)
        return {true, Le16(b + 26) & 0x3FFFu, Le16(b + 28) & 0x3FFFu};
    return {false, 0, 0};
}

// Windows headers hold signed sizes (a negative height is a top-down
// image); the old OS/2 header holds 16-bit ones.
ImageSize BmpSize(const uint8_t* b, size_t n) {
    if (n < 26) return {false, 0, 0};
    if (Le32(b + 14) == 12) return {true, Le16(b + 18), Le16(b + 20)};
    const int32_t width = static_cast<int32_t>(Le32(b + 18)), height = static_cast<int32_t>(Le32(b + 22));
    auto magnitude = [](int32_t v) { return v < 0 ? uint64_t{0} - static_cast<uint64_t>(int64_t{v}) : uint64_t(v); };
    return {true, magnitude(width), magnitude(height)};
}

}  // namespace

const char* const kKindsRead = "PNG, JPEG, WebP, GIF, TIFF or BMP";
const char* const kNoMemory = "not enough memory for the image";

const char* KindName(ImageKind kind) {
    switch (kind) {
        case ImageKind::kJpeg: return "JPEG";
        case ImageKind::kWebp: return "WebP";
        case ImageKind::kGif: return "GIF";
        case ImageKind::kTiff: return "TIFF";
        case ImageKind::kBmp: return "BMP";
        default: return "PNG";
    }
}

bool WithinLimits(uint64_t width, uint64_t height, uint64_t max_pixels) {
    return width <= kMaxSide && height <= kMaxSide && width * height <= max_pixels;
}

std::string TooLarge(uint64_t width, uint64_t height, uint64_t max_pixels) {
    return "image too large (" + std::to_string(width) + " x " + std::to_string(height) + " pixels; at most " +
           std::to_string(max_pixels) + " pixels and " + std::to_string(kMaxSide) + " a side)";
}

bool AllocatePicture(Picture* picture, uint32_t width, uint32_t height) {
    try {
        picture->rgba.assign(size_t{width} * height * 4, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    picture->width = width;
    picture->height = height;
    return true;
}

ImageKind SniffImage(const uint8_t* b, size_t n) {
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n >= 8 && std::memcmp(b, png, 8) == 0) return ImageKind::kPng;
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageKind::kJpeg;
    if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0) return ImageKind::kWebp;
    if (n >= 6 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0)) return ImageKind::kGif;
    // Classic TIFF and BigTIFF, both byte orders.
    if (n >= 4 && (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0 ||
                   std::memcmp(b, "II+\0", 4) == 0 || std::memcmp(b, "MM\0+", 4) == 0))
        return ImageKind::kTiff;
    if (n >= 2 && b[0] == 'B' && b[1] == 'M') return ImageKind::kBmp;
    return ImageKind::kUnknown;
}

ImageSize ImageSizeOfBytes(ImageKind kind, const uint8_t* bytes, size_t n) {
    switch (kind) {
        case ImageKind::kPng:
            // IHDR follows the signature, its width and height first.
            if (n >= 24 && std::memcmp(bytes + 12, "IHDR", 4) == 0) return {true, Be32(bytes + 16), Be32(bytes + 20)};
            return {false, 0, 0};
        case ImageKind::kJpeg: return JpegSize(bytes, n);
        case ImageKind::kWebp: return WebpSize(bytes, n);
        case ImageKind::kGif: return n >= 10 ? ImageSize{true, Le16(bytes + 6), Le16(bytes + 8)} : ImageSize{false, 0, 0};
        case ImageKind::kTiff: {
            ImageSize size{false, 0, 0};
            size.found = TiffSize(bytes, n, &size.width, &size.height);
            return size;
        }
        case ImageKind::kBmp: return BmpSize(bytes, n);
        default: return {false, 0, 0};
    }
}

DecodedPng DecodeImageBytes(ImageKind kind, const uint8_t* bytes, size_t size, uint64_t max_pixels) {
    DecodedPng result{nullptr, false, false, 0, {}};
    if (kind == ImageKind::kUnknown) {
        result.reason = std::string("not a ") + kKindsRead + " file";
        return result;
    }
    if (kind == ImageKind::kPng) {
        FILE* memory = fmemopen(const_cast<uint8_t*>(bytes), size, "rb");
        if (!memory) {
            result.errno_value = errno;
            result.reason = std::strerror(errno);
            return result;
        }
        result = DecodePng(memory, max_pixels);
        std::fclose(memory);
        return result;
    }
    const std::string name = KindName(kind);
    // libtiff reads its own directory, wherever the file keeps it; the
    // decoder judges its size.
    if (kind != ImageKind::kTiff) {
        const ImageSize dimensions = ImageSizeOfBytes(kind, bytes, size);
        if (!dimensions.found) {
            result.reason = "damaged " + name + " file (no image size in its header)";
            return result;
        }
        if (dimensions.width == 0 || dimensions.height == 0) {
            result.reason = "damaged " + name + " file (an image of " + std::to_string(dimensions.width) + " x " +
                            std::to_string(dimensions.height) + " pixels)";
            return result;
        }
        if (!WithinLimits(dimensions.width, dimensions.height, max_pixels)) {
            result.too_large = true;
            result.reason = TooLarge(dimensions.width, dimensions.height, max_pixels);
            return result;
        }
    }
    auto picture = std::make_unique<Picture>();
    std::string reason;
    switch (kind) {
        case ImageKind::kJpeg: reason = DecodeJpeg(bytes, size, max_pixels, picture.get()); break;
        case ImageKind::kWebp: reason = DecodeWebp(bytes, size, max_pixels, picture.get()); break;
        case ImageKind::kGif: reason = DecodeGif(bytes, size, max_pixels, picture.get()); break;
        case ImageKind::kTiff: reason = DecodeTiff(bytes, size, max_pixels, picture.get()); break;
        default: reason = DecodeBmp(bytes, size, max_pixels, picture.get()); break;
    }
    if (reason.empty()) {
        result.image = std::move(picture);
        return result;
    }
    result.too_large = reason.rfind("image too large", 0) == 0;
    result.no_memory = reason == kNoMemory;
    result.reason = reason;
    return result;
}

namespace {

// A stream that gives back the bytes already read, then the rest of `in`:
// a PNG on a pipe is decoded as it arrives, never held whole.
struct Replay {
    const uint8_t* bytes;
    size_t size, at;
    FILE* in;
};

ssize_t ReplayRead(void* cookie, char* out, size_t n) {
    auto* replay = static_cast<Replay*>(cookie);
    if (replay->at < replay->size) {
        const size_t k = std::min(n, replay->size - replay->at);
        std::memcpy(out, replay->bytes + replay->at, k);
        replay->at += k;
        return static_cast<ssize_t>(k);
    }
    const size_t got = std::fread(out, 1, n, replay->in);
    return got == 0 && std::ferror(replay->in) ? -1 : static_cast<ssize_t>(got);
}

// The most bytes of a file its header's size can call for: 16 a pixel (a
// TIFF of four 32-bit samples, uncompressed) and 16 MiB of everything else.
constexpr uint64_t kBytesPerPixel = 16;
constexpr uint64_t kHeaderBytes = uint64_t{16} << 20;

// Where a TIFF's first directory lies, from its first 16 bytes; 0 unknown.
uint64_t TiffDirectory(const std::vector<uint8_t>& b) {
    if (b.size() < 16) return 0;
    const bool little = b[0] == 'I';
    auto at = [&](size_t i, int n) {
        uint64_t v = 0;
        for (int k = 0; k < n; ++k) v |= uint64_t{b[i + (little ? k : n - 1 - k)]} << (8 * k);
        return v;
    };
    return at(2, 2) == 43 ? at(8, 8) : at(4, 4);
}

}  // namespace

DecodedPng DecodeImageFile(FILE* in, uint64_t max_pixels) {
    DecodedPng result{nullptr, false, false, 0, {}};
    auto failed_read = [&result]() {
        result.errno_value = errno ? errno : EIO;
        result.reason = std::strerror(result.errno_value);
        return std::move(result);
    };
    std::vector<uint8_t> bytes(kSniffBytes);
    bytes.resize(std::fread(bytes.data(), 1, kSniffBytes, in));
    if (std::ferror(in)) return failed_read();
    const ImageKind kind = SniffImage(bytes.data(), bytes.size());
    if (kind == ImageKind::kUnknown) {
        result.reason = std::string("not a ") + kKindsRead + " file";
        return result;
    }
    // A PNG is streamed, from its start or, where the stream cannot go
    // back, through the bytes already read.
    if (kind == ImageKind::kPng) {
        if (std::fseek(in, 0, SEEK_SET) == 0) return DecodePng(in, max_pixels);
        Replay replay{bytes.data(), bytes.size(), 0, in};
        FILE* stream = fopencookie(&replay, "rb", cookie_io_functions_t{ReplayRead, nullptr, nullptr, nullptr});
        if (!stream) return failed_read();
        result = DecodePng(stream, max_pixels);
        std::fclose(stream);
        return result;
    }
    // The others are decoded whole. A file is read to its end; from a pipe,
    // no more is read than the header's size can call for, so that endless
    // input past the picture is never held.
    struct stat st;
    const bool regular = fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode);
    if (regular && st.st_size > INT_MAX) {
        result.reason = "file too large (" + std::to_string(st.st_size) + " bytes; at most " +
                        std::to_string(INT_MAX) + ")";
        return result;
    }
    uint64_t most = INT_MAX;
    bool bounded = regular;
    for (size_t got = bytes.size(); got > 0 && bytes.size() < most;) {
        if (!bounded) {
            // TIFF's size is in its directory, which may come after the pixels.
            const uint64_t directory = kind == ImageKind::kTiff ? TiffDirectory(bytes) : 0;
            if (kind != ImageKind::kTiff || (directory && bytes.size() >= directory + 65536)) {
                const ImageSize size = ImageSizeOfBytes(kind, bytes.data(), bytes.size());
                if (size.found && WithinLimits(size.width, size.height, max_pixels)) {
                    most = std::min<uint64_t>(INT_MAX, kBytesPerPixel * size.width * size.height + kHeaderBytes +
                                                           directory);
                    bounded = true;
                } else if (size.found || bytes.size() >= kHeaderBytes + directory) {
                    // Too large, or no size where the header should hold one:
                    // the decoder says which, from what was read.
                    break;
                }
            }
        }
        const size_t at = bytes.size();
        bytes.resize(at + std::min<uint64_t>(size_t{1} << 20, most - at));
        got = std::fread(bytes.data() + at, 1, bytes.size() - at, in);
        bytes.resize(at + got);
    }
    if (std::ferror(in)) return failed_read();
    if (regular && bytes.size() >= size_t{INT_MAX}) {
        result.reason = "file too large (over " + std::to_string(INT_MAX) + " bytes)";
        return result;
    }
    return DecodeImageBytes(kind, bytes.data(), bytes.size(), max_pixels);
}
