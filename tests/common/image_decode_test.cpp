// The decoders of the formats other than PNG, on files made here: what
// viewers show (a GIF's frame on its screen, BMP bit fields and runs, an
// animated WebP's first frame, BigTIFF), and files cut short or claiming
// more than they hold refused in one line.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <gd.h>
#include <jpeglib.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <unistd.h>

#include "image_decode.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Rgba = std::vector<uint8_t>;  // one pixel, four bytes

DecodedPng Decode(const Bytes& bytes, uint64_t max_pixels = kMaxPixels) {
    return DecodeImageBytes(SniffImage(bytes.data(), bytes.size()), bytes.data(), bytes.size(), max_pixels);
}

Rgba At(const Picture& picture, uint32_t x, uint32_t y) {
    const uint8_t* p = picture.Row(y) + 4 * x;
    return Rgba(p, p + 4);
}

// Everything libgd writes to a FILE, through a memory stream.
template <typename Write>
Bytes Written(Write write) {
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    write(out);
    std::fclose(out);
    Bytes bytes(data, data + size);
    std::free(data);
    return bytes;
}

void Le(Bytes* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A 3 x 2 palette frame of red, green and blue (index 2 the transparent
// one where asked) at (2, 1) of an 8 x 6 screen.
Bytes FrameOnScreen(bool interlaced, bool transparent) {
    gdImagePtr screen = gdImageCreate(8, 6);
    gdImageColorAllocate(screen, 0, 0, 0);
    gdImagePtr frame = gdImageCreate(3, 2);
    gdImageColorAllocate(frame, 255, 0, 0);
    gdImageColorAllocate(frame, 0, 255, 0);
    gdImageColorAllocate(frame, 0, 0, 255);
    for (int x = 0; x < 3; ++x) {
        gdImageSetPixel(frame, x, 0, x);
        gdImageSetPixel(frame, x, 1, 2 - x);
    }
    if (transparent) gdImageColorTransparent(frame, 2);
    gdImageInterlace(frame, interlaced);
    Bytes gif = Written([&](FILE* out) {
        gdImageGifAnimBegin(screen, out, 0, -1);
        gdImageGifAnimAdd(frame, out, 1, 2, 1, 10, gdDisposalNone, nullptr);
        gdImageGifAnimEnd(out);
    });
    gdImageDestroy(frame);
    gdImageDestroy(screen);
    return gif;
}

TEST(ImageDecode, AGifFrameLiesOnItsScreenTheRestTransparent) {
    const Rgba red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, blue = {0, 0, 255, 255}, clear = {0, 0, 0, 0};
    // (libgd writes the rows of an interlaced frame of an animation wrongly.)
    for (bool interlaced : {false}) {
        for (bool transparent : {false, true}) {
            const std::string name = std::string(interlaced ? "interlaced" : "plain") + (transparent ? ", keyed" : "");
            DecodedPng decoded = Decode(FrameOnScreen(interlaced, transparent));
            ASSERT_NE(decoded.image, nullptr) << name << ": " << decoded.reason;
            const Picture& p = *decoded.image;
            ASSERT_EQ(p.width, 8u) << name;
            ASSERT_EQ(p.height, 6u) << name;
            const Rgba key = transparent ? Rgba{0, 0, 255, 0} : blue;
            const Rgba row0[3] = {red, green, key}, row1[3] = {key, green, red};
            for (uint32_t y = 0; y < 6; ++y)
                for (uint32_t x = 0; x < 8; ++x) {
                    const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
                    const Rgba want = !inside ? clear : y == 1 ? row0[x - 2] : row1[x - 2];
                    EXPECT_EQ(At(p, x, y), want) << name << " at " << x << "," << y;
                }
        }
    }
}

// Eleven rows of their own colours, stored plain or in the four passes of
// interlacing: both read alike, each row in its place.
Bytes Rows(bool interlaced) {
    gdImagePtr image = gdImageCreate(3, 11);
    for (int y = 0; y < 11; ++y) {
        gdImageColorAllocate(image, 20 * y, 255 - 20 * y, 7 * y);
        gdImageLine(image, 0, y, 2, y, y);
    }
    gdImageInterlace(image, interlaced);
    Bytes gif = Written([&](FILE* out) { gdImageGif(image, out); });
    gdImageDestroy(image);
    return gif;
}

TEST(ImageDecode, InterlacedGifRowsLandInTheirPlaces) {
    for (bool interlaced : {false, true}) {
        DecodedPng decoded = Decode(Rows(interlaced));
        ASSERT_NE(decoded.image, nullptr) << decoded.reason;
        for (uint32_t y = 0; y < 11; ++y)
            for (uint32_t x = 0; x < 3; ++x)
                EXPECT_EQ(At(*decoded.image, x, y),
                          (Rgba{uint8_t(20 * y), uint8_t(255 - 20 * y), uint8_t(7 * y), 255}))
                    << (interlaced ? "interlaced" : "plain") << " at " << x << "," << y;
    }
}

// Every cut of a GIF, plain or interlaced, that loses any of the frame's
// data is refused; only the trailer may be missing.
TEST(ImageDecode, EveryCutShortGifIsRefused) {
    for (bool interlaced : {false, true}) {
        const Bytes gif = Rows(interlaced);
        ASSERT_EQ(gif.back(), ';');
        for (size_t n = 6; n + 1 < gif.size(); ++n) {
            DecodedPng decoded = Decode(Bytes(gif.begin(), gif.begin() + n));
            EXPECT_EQ(decoded.image, nullptr) << (interlaced ? "interlaced" : "plain") << ", cut at " << n;
            EXPECT_FALSE(decoded.reason.empty());
        }
        EXPECT_NE(Decode(Bytes(gif.begin(), gif.end() - 1)).image, nullptr);
    }
}

// A screen of 65535 x 4096 with no frame: nothing is set aside for it.
TEST(ImageDecode, AGifScreenWithoutAFrameIsRefused) {
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a'};
    Le(&gif, 65535, 2);
    Le(&gif, 4096, 2);
    gif.insert(gif.end(), {0, 0, 0});
    EXPECT_EQ(Decode(gif).reason, "truncated GIF file");
    gif.push_back(';');
    EXPECT_EQ(Decode(gif).reason, "damaged GIF file (no image)");
}

// A BMP: the file header, a header of header_size bytes (12 for OS/2's),
// then `extra` (bit fields, a colour table) and the pixel data.
Bytes Bmp(uint32_t header_size, int32_t width, int32_t height, int depth, uint32_t compression, const Bytes& extra,
          const Bytes& data, const Bytes& masks_in_header = {}) {
    Bytes out = {'B', 'M'};
    const uint32_t offset = 14 + header_size + static_cast<uint32_t>(extra.size());
    Le(&out, offset + static_cast<uint32_t>(data.size()), 4);
    Le(&out, 0, 4);
    Le(&out, offset, 4);
    Le(&out, header_size, 4);
    if (header_size == 12) {
        Le(&out, static_cast<uint32_t>(width), 2);
        Le(&out, static_cast<uint32_t>(height), 2);
        Le(&out, 1, 2);
        Le(&out, static_cast<uint32_t>(depth), 2);
    } else {
        Le(&out, static_cast<uint32_t>(width), 4);
        Le(&out, static_cast<uint32_t>(height), 4);
        Le(&out, 1, 2);
        Le(&out, static_cast<uint32_t>(depth), 2);
        Le(&out, compression, 4);
        Le(&out, static_cast<uint32_t>(data.size()), 4);
        Le(&out, 2835, 4);
        Le(&out, 2835, 4);
        Le(&out, 0, 4);  // colours used: all of the depth's
        Le(&out, 0, 4);
        out.insert(out.end(), masks_in_header.begin(), masks_in_header.end());
        out.resize(14 + header_size, 0);
    }
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes Words(std::initializer_list<uint32_t> values, int bytes) {
    Bytes out;
    for (uint32_t v : values) Le(&out, v, bytes);
    return out;
}

// Four colours, blue green red and a zero, for the indexed cases.
const Bytes kTable = {0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0};

TEST(ImageDecode, BmpReadsAsViewersShowIt) {
    const Rgba black = {0, 0, 0, 255}, red = {255, 0, 0, 255}, green = {0, 255, 0, 255}, blue = {0, 0, 255, 255},
               white = {255, 255, 255, 255}, clear = {0, 0, 0, 0};
    const Bytes rgb565 = Words({0xF800, 0x07E0, 0x001F, 0}, 4);
    struct Case {
        const char* name;
        Bytes file;
        uint32_t width, height;
        std::vector<Rgba> pixels;  // top row first
    };
    const Case cases[] = {
        // 2 x 2, bottom-up: the first row of data is the bottom one.
        {"16-bit bit fields 565", Bmp(40, 2, 2, 16, 3, Words({0xF800, 0x07E0, 0x001F}, 4),
                                      Words({0xF800, 0x07E0, 0x001F, 0xFFFF}, 2)),
         2, 2, {blue, white, red, green}},
        {"16-bit 555", Bmp(40, 2, 1, 16, 0, {}, Words({0x7C00, 0x03E0}, 2)), 2, 1, {red, green}},
        // A field without bits is zero, however the pixel is set.
        {"16-bit bit fields, no blue", Bmp(40, 1, 1, 16, 3, Words({0xF800, 0x07E0, 0}, 4), Words({0xFFFF, 0}, 2)), 1,
         1, {{255, 255, 0, 255}}},
        {"16-bit bit fields in a V5 header", Bmp(124, 2, 1, 16, 3, {}, Words({0xF800, 0x001F}, 2), rgb565), 2, 1,
         {red, blue}},
        {"32-bit with alpha, top-down",
         Bmp(124, 2, -2, 32, 3, {}, Words({0x80FF0000, 0xFF00FF00, 0x000000FF, 0xFFFFFFFF}, 4),
             Words({0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, 4)),
         2, 2, {{255, 0, 0, 128}, green, {0, 0, 255, 0}, white}},
        {"32-bit alpha never filled in",
         Bmp(124, 2, 1, 32, 3, {}, Words({0x00FF0000, 0x0000FF00}, 4),
             Words({0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, 4)),
         2, 1, {red, green}},
        {"32-bit plain, its fourth byte unused", Bmp(40, 2, 1, 32, 0, {}, Words({0x00FF0000, 0x120000FF}, 4)), 2, 1,
         {red, blue}},
        {"24-bit OS/2", Bmp(12, 2, 1, 24, 0, {}, {0, 0, 255, 255, 0, 0, 0, 0}), 2, 1, {red, blue}},
        {"2-bit indices", Bmp(40, 4, 1, 2, 0, kTable, {0x1B, 0, 0, 0}), 4, 1, {black, red, green, blue}},
        // RLE8: a run of 2 of index 1, the end of the row; then 3 indices
        // given one by one (padded to an even count), the end of the bitmap.
        {"RLE8", Bmp(40, 3, 2, 8, 1, kTable, {2, 1, 0, 0, 0, 3, 3, 2, 0, 0, 0, 1}), 3, 2,
         {blue, green, black, red, red, clear}},
        // A move of (1, 1) skips pixels, which stay transparent.
        {"RLE8 with a move", Bmp(40, 3, 2, 8, 1, kTable, {1, 2, 0, 2, 1, 1, 1, 3, 0, 1}), 3, 2,
         {clear, clear, blue, green, clear, clear}},
        // RLE4: runs of alternating nibbles, then 3 nibbles one by one.
        {"RLE4", Bmp(40, 4, 2, 4, 2, kTable, {4, 0x12, 0, 0, 0, 3, 0x31, 0x20, 0, 1}), 4, 2,
         {blue, red, green, clear, red, green, red, green}},
    };
    for (const Case& c : cases) {
        DecodedPng decoded = Decode(c.file);
        ASSERT_NE(decoded.image, nullptr) << c.name << ": " << decoded.reason;
        ASSERT_EQ(decoded.image->width, c.width) << c.name;
        ASSERT_EQ(decoded.image->height, c.height) << c.name;
        for (uint32_t i = 0; i < c.width * c.height; ++i)
            EXPECT_EQ(At(*decoded.image, i % c.width, i / c.width), c.pixels[i]) << c.name << ", pixel " << i;
    }
}

TEST(ImageDecode, BadBmpsAreRefusedInOneLine) {
    const Bytes row = {2, 1, 0, 0};
    struct Case {
        const char* name;
        Bytes file;
        std::string reason;
    };
    const Case cases[] = {
        // A 16384 x 16384 picture whose runs end at once.
        {"runs ending at once", Bmp(40, 16384, 16384, 8, 1, kTable, {}), "truncated BMP file"},
        {"runs ending before the last row", Bmp(40, 2, 3, 8, 1, kTable, {2, 1, 0, 0, 2, 1, 0, 0}),
         "truncated BMP file"},
        {"runs cut inside a literal", Bmp(40, 4, 1, 8, 1, kTable, {0, 4, 1, 2}), "truncated BMP file"},
        {"raw rows cut short", Bmp(40, 4, 4, 24, 0, {}, Bytes(40, 0)), "truncated BMP file"},
        {"top-down runs", Bmp(40, 2, -1, 8, 1, kTable, row), "damaged BMP file (a top-down run-length image)"},
        {"no width", Bmp(40, 0, 1, 24, 0, {}, Bytes(4, 0)), "damaged BMP file (an image of 0 x 1 pixels)"},
        {"negative width", Bmp(40, -2, 1, 24, 0, {}, Bytes(8, 0)), "damaged BMP file (an image of -2 x 1 pixels)"},
        {"embedded JPEG", Bmp(40, 2, 1, 0, 4, {}, Bytes(8, 0)),
         "unsupported BMP file (0 bits a pixel, compression 4)"},
        {"too large", Bmp(40, 65535, -65535, 24, 0, {}, {}),
         "image too large (65535 x 65535 pixels; at most 268435456 pixels and 1000000 a side)"},
    };
    for (const Case& c : cases) {
        DecodedPng decoded = Decode(c.file);
        EXPECT_EQ(decoded.image, nullptr) << c.name;
        EXPECT_EQ(decoded.reason, c.reason) << c.name;
    }
}

// An animation of two lossless frames, red then blue, 4 x 3.
Bytes AnimatedWebp() {
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(4, 3, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    int timestamp = 0;
    for (uint32_t colour : {0xFFFF0000u, 0xFF0000FFu}) {
        WebPPicture frame;
        WebPPictureInit(&frame);
        frame.use_argb = 1;
        frame.width = 4;
        frame.height = 3;
        WebPPictureAlloc(&frame);
        for (int i = 0; i < 12; ++i) frame.argb[i] = colour;
        WebPAnimEncoderAdd(encoder, &frame, timestamp, &config);
        timestamp += 100;
        WebPPictureFree(&frame);
    }
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data;
    WebPDataInit(&data);
    WebPAnimEncoderAssemble(encoder, &data);
    Bytes bytes(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return bytes;
}

TEST(ImageDecode, AnAnimatedWebpGivesItsFirstFrame) {
    const Bytes webp = AnimatedWebp();
    ASSERT_FALSE(webp.empty());
    DecodedPng decoded = Decode(webp);
    ASSERT_NE(decoded.image, nullptr) << decoded.reason;
    ASSERT_EQ(decoded.image->width, 4u);
    ASSERT_EQ(decoded.image->height, 3u);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(At(*decoded.image, x, y), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(Decode(Bytes(webp.begin(), webp.begin() + webp.size() / 2)).image, nullptr);
}

std::string TempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/" + name + "-" + std::to_string(getpid());
}

// A 3 x 2 RGB TIFF written by libtiff, classic or big, its rows stored
// under the orientation given.
Bytes Tiff(bool big, int orientation = 1) {
    const std::string path = TempPath("image_decode_test.tif");
    TIFF* tiff = TIFFOpen(path.c_str(), big ? "w8" : "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 3);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
    uint8_t rows[2][9] = {{255, 0, 0, 0, 255, 0, 0, 0, 255}, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
    for (uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(tiff, rows[y], y, 0);
    TIFFClose(tiff);
    FILE* in = std::fopen(path.c_str(), "rb");
    Bytes bytes;
    for (int c; (c = std::fgetc(in)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(in);
    std::remove(path.c_str());
    return bytes;
}

TEST(ImageDecode, ClassicAndBigTiffAlike) {
    for (bool big : {false, true}) {
        const Bytes tiff = Tiff(big);
        ASSERT_EQ(SniffImage(tiff.data(), tiff.size()), ImageKind::kTiff) << big;
        DecodedPng decoded = Decode(tiff);
        ASSERT_NE(decoded.image, nullptr) << decoded.reason;
        EXPECT_EQ(decoded.image->rgba, (Bytes{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,
                                              1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255}))
            << (big ? "BigTIFF" : "TIFF");
        // libtiff's own words for a file cut short, in one line.
        DecodedPng cut = Decode(Bytes(tiff.begin(), tiff.begin() + 12));
        EXPECT_EQ(cut.image, nullptr);
        EXPECT_EQ(cut.reason.find('\n'), std::string::npos) << cut.reason;
        EXPECT_EQ(cut.reason.rfind("damaged or truncated TIFF file (", 0), 0u) << cut.reason;
        EXPECT_EQ(cut.reason.find("(:"), std::string::npos) << cut.reason;
    }
}

// The host's own handlers for libtiff, the one codec library with handlers
// for the whole process: they stay installed and hear nothing of the
// decoder's files, good or damaged.
int host_calls = 0;
void HostHandler(const char*, const char*, va_list) { ++host_calls; }

TEST(ImageDecode, TheHostsTiffHandlersStayTheHosts) {
    const TIFFErrorHandler old_error = TIFFSetErrorHandler(HostHandler);
    const TIFFErrorHandler old_warning = TIFFSetWarningHandler(HostHandler);
    const Bytes tiff = Tiff(false);
    host_calls = 0;
    EXPECT_NE(Decode(tiff).image, nullptr);
    EXPECT_EQ(Decode(Bytes(tiff.begin(), tiff.begin() + 20)).image, nullptr);
    Bytes bad = tiff;
    bad.resize(bad.size() / 2);
    Decode(bad);
    EXPECT_EQ(host_calls, 0);
    EXPECT_EQ(TIFFSetErrorHandler(old_error), HostHandler);
    EXPECT_EQ(TIFFSetWarningHandler(old_warning), HostHandler);
}

}  // namespace

namespace {

// An EXIF block holding one Orientation, big-endian, without or with the
// "Exif\0\0" prefix JPEG's APP1 carries.
Bytes ExifBlock(int orientation, bool prefix) {
    Bytes b = prefix ? Bytes{'E', 'x', 'i', 'f', 0, 0} : Bytes{};
    const Bytes tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
                        0, static_cast<uint8_t>(orientation), 0, 0, 0, 0, 0, 0};
    b.insert(b.end(), tiff.begin(), tiff.end());
    return b;
}

// The shown pixel (x, y) of a picture stored as `stored` under the
// orientation: which stored pixel it is.
Rgba Shown(const Picture& stored, int orientation, uint32_t x, uint32_t y) {
    const uint32_t w = stored.width, h = stored.height;
    switch (orientation) {
        case 2: return At(stored, w - 1 - x, y);
        case 3: return At(stored, w - 1 - x, h - 1 - y);
        case 4: return At(stored, x, h - 1 - y);
        case 5: return At(stored, y, x);
        case 6: return At(stored, y, h - 1 - x);
        case 7: return At(stored, w - 1 - y, h - 1 - x);
        case 8: return At(stored, w - 1 - y, x);
        default: return At(stored, x, y);
    }
}

void ExpectShown(const Picture& stored, const Picture& shown, int orientation, const std::string& name) {
    const bool turned = orientation >= 5;
    ASSERT_EQ(shown.width, turned ? stored.height : stored.width) << name;
    ASSERT_EQ(shown.height, turned ? stored.width : stored.height) << name;
    for (uint32_t y = 0; y < shown.height; ++y)
        for (uint32_t x = 0; x < shown.width; ++x)
            ASSERT_EQ(At(shown, x, y), Shown(stored, orientation, x, y)) << name << " at " << x << "," << y;
}

// 5 x 3 pixels, every one its own colour.
gdImagePtr Asymmetric() {
    gdImagePtr image = gdImageCreateTrueColor(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) gdImageSetPixel(image, x, y, gdTrueColor(50 * x, 120 * y, 200 - 30 * x));
    return image;
}

template <typename Encode>
Bytes GdBytes(Encode encode) {
    int size = 0;
    void* data = encode(&size);
    Bytes bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    gdFree(data);
    return bytes;
}

}  // namespace

// Each of the eight orientations, in a JPEG's EXIF, a WebP's EXIF chunk and
// a TIFF's own tag, shows the stored pixels as viewers turn them.
TEST(ImageDecode, OrientationSetsThePictureUpright) {
    gdImagePtr image = Asymmetric();
    const Bytes jpeg = GdBytes([&](int* size) { return gdImageJpegPtr(image, size, 100); });
    const Bytes webp = GdBytes([&](int* size) { return gdImageWebpPtrEx(image, size, gdWebpLossless); });
    gdImageDestroy(image);
    DecodedPng stored_jpeg = Decode(jpeg), stored_webp = Decode(webp), stored_tiff = Decode(Tiff(false));
    ASSERT_NE(stored_jpeg.image, nullptr) << stored_jpeg.reason;
    ASSERT_NE(stored_webp.image, nullptr);
    ASSERT_NE(stored_tiff.image, nullptr);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const std::string n = std::to_string(orientation);
        // APP1 right after the start of image.
        const Bytes exif = ExifBlock(orientation, true);
        Bytes tagged = {0xFF, 0xD8, 0xFF, 0xE1, uint8_t((exif.size() + 2) >> 8), uint8_t(exif.size() + 2)};
        tagged.insert(tagged.end(), exif.begin(), exif.end());
        tagged.insert(tagged.end(), jpeg.begin() + 2, jpeg.end());
        DecodedPng shown = Decode(tagged);
        ASSERT_NE(shown.image, nullptr) << shown.reason;
        ExpectShown(*stored_jpeg.image, *shown.image, orientation, "JPEG " + n);

        WebPData data = {webp.data(), webp.size()};
        WebPMux* mux = WebPMuxCreate(&data, 1);
        const Bytes block = ExifBlock(orientation, false);
        WebPData chunk = {block.data(), block.size()};
        ASSERT_EQ(WebPMuxSetChunk(mux, "EXIF", &chunk, 1), WEBP_MUX_OK);
        WebPData assembled;
        WebPDataInit(&assembled);
        ASSERT_EQ(WebPMuxAssemble(mux, &assembled), WEBP_MUX_OK);
        shown = Decode(Bytes(assembled.bytes, assembled.bytes + assembled.size));
        WebPDataClear(&assembled);
        WebPMuxDelete(mux);
        ASSERT_NE(shown.image, nullptr) << shown.reason;
        ExpectShown(*stored_webp.image, *shown.image, orientation, "WebP " + n);

        shown = Decode(Tiff(false, orientation));
        ASSERT_NE(shown.image, nullptr) << shown.reason;
        ExpectShown(*stored_tiff.image, *shown.image, orientation, "TIFF " + n);
    }
}

namespace {

// A 16 x 16 colour JPEG in progressive scans of one coefficient band each,
// each band sent in `passes` passes of successive approximation: 1 + 3 x 63
// x passes scans in all.
Bytes ManyScans(int passes) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* data = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &data, &size);
    info.image_width = 16;
    info.image_height = 16;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    std::vector<jpeg_scan_info> scans;
    scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
    for (int c = 0; c < 3; ++c)
        for (int band = 1; band < 64; ++band) {
            scans.push_back({1, {c, 0, 0, 0}, band, band, 0, passes - 1});
            for (int bit = passes - 1; bit > 0; --bit) scans.push_back({1, {c, 0, 0, 0}, band, band, bit, bit - 1});
        }
    info.scan_info = scans.data();
    info.num_scans = static_cast<int>(scans.size());
    jpeg_start_compress(&info, TRUE);
    uint8_t row[16 * 3];
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 48; ++x) row[x] = static_cast<uint8_t>(x * 5 + y * 13);
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes bytes(data, data + size);
    std::free(data);
    return bytes;
}

// A progressive JPEG's work grows with its scans: past 500 it is refused,
// whatever its size.
TEST(ImageDecode, AJpegOfTooManyScansIsRefused) {
    struct Case {
        int passes;
        bool decodes;
    };
    for (const Case& c : {Case{2, true}, Case{3, false}}) {
        const std::string name = std::to_string(1 + 3 * 63 * c.passes) + " scans";
        DecodedPng decoded = Decode(ManyScans(c.passes));
        EXPECT_EQ(decoded.image != nullptr, c.decodes) << name << ": " << decoded.reason;
        if (!c.decodes) {
            EXPECT_EQ(decoded.reason, "damaged or truncated JPEG file (more than 500 scans)") << name;
        }
    }
}

}  // namespace
