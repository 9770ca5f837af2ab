// The row-by-row decoder against libpng's own reading, on every kind of PNG,
// damaged and hostile streams and the fuzzers' corpus.
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>

#include <gtest/gtest.h>
#include <png.h>

#include "png_bytes.h"
#include "png_decode.h"
#include "png_reference.h"
#include "same_image.h"

namespace {

DecodedPng Decode(const std::string& bytes, uint64_t max_pixels = kMaxPixels) {
    FILE* in = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    DecodedPng result = DecodePng(in, max_pixels);
    std::fclose(in);
    return result;
}

struct Variant {
    const char* name;
    int type;
    int depth;
    int palette_size;  // PLTE entries; indices past them occur in the data
    bool trans;        // a tRNS chunk, matching pixel (0, 0) where it names a colour
};

const Variant kVariants[] = {
    {"grey 1", PNG_COLOR_TYPE_GRAY, 1, 0, false},
    {"grey 2", PNG_COLOR_TYPE_GRAY, 2, 0, false},
    {"grey 4", PNG_COLOR_TYPE_GRAY, 4, 0, false},
    {"grey 8", PNG_COLOR_TYPE_GRAY, 8, 0, false},
    {"grey 16", PNG_COLOR_TYPE_GRAY, 16, 0, false},
    {"grey 1 tRNS", PNG_COLOR_TYPE_GRAY, 1, 0, true},
    {"grey 2 tRNS", PNG_COLOR_TYPE_GRAY, 2, 0, true},
    {"grey 4 tRNS", PNG_COLOR_TYPE_GRAY, 4, 0, true},
    {"grey 8 tRNS", PNG_COLOR_TYPE_GRAY, 8, 0, true},
    {"grey 16 tRNS", PNG_COLOR_TYPE_GRAY, 16, 0, true},
    {"grey+alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 0, false},
    {"grey+alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, 0, false},
    {"RGB 8", PNG_COLOR_TYPE_RGB, 8, 0, false},
    {"RGB 16", PNG_COLOR_TYPE_RGB, 16, 0, false},
    {"RGB 8 tRNS", PNG_COLOR_TYPE_RGB, 8, 0, true},
    {"RGB 16 tRNS", PNG_COLOR_TYPE_RGB, 16, 0, true},
    {"RGBA 8", PNG_COLOR_TYPE_RGB_ALPHA, 8, 0, false},
    {"RGBA 16", PNG_COLOR_TYPE_RGB_ALPHA, 16, 0, false},
    {"palette 1", PNG_COLOR_TYPE_PALETTE, 1, 2, false},
    {"palette 2", PNG_COLOR_TYPE_PALETTE, 2, 4, false},
    {"palette 4", PNG_COLOR_TYPE_PALETTE, 4, 16, false},
    {"palette 8", PNG_COLOR_TYPE_PALETTE, 8, 256, false},
    {"palette 2 tRNS", PNG_COLOR_TYPE_PALETTE, 2, 4, true},
    {"palette 8 tRNS", PNG_COLOR_TYPE_PALETTE, 8, 256, true},
    {"palette 4 short", PNG_COLOR_TYPE_PALETTE, 4, 5, true},
    {"palette 8 short", PNG_COLOR_TYPE_PALETTE, 8, 7, false},
};

const int kWidth = 13, kHeight = 11;  // partial bytes at low depths, uneven interlace passes

int Channels(int type) {
    switch (type) {
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 1;
    }
}

void Append(png_structp png, png_bytep data, size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

// Random samples (a fixed seed per variant), written by libpng.
std::string WriteVariant(const Variant& v, bool interlaced, uint32_t seed) {
    const size_t row_bytes = (static_cast<size_t>(kWidth) * Channels(v.type) * v.depth + 7) / 8;
    std::vector<png_byte> data(row_bytes * kHeight);
    for (auto& byte : data) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<png_byte>(seed >> 24);
    }
    std::vector<png_bytep> rows;
    for (int y = 0; y < kHeight; ++y) rows.push_back(&data[y * row_bytes]);
    std::vector<png_color> palette(v.palette_size);
    for (auto& c : palette) {
        seed = seed * 1664525u + 1013904223u;
        c = {static_cast<png_byte>(seed >> 24), static_cast<png_byte>(seed >> 16),
             static_cast<png_byte>(seed >> 8)};
    }
    // Opaque, transparent, half, a second transparent, nearly clear, nearly opaque.
    std::vector<png_byte> alphas = {255, 0, 128, 0, 1, 254};
    if (static_cast<int>(alphas.size()) > v.palette_size) alphas.resize(v.palette_size);
    auto sample = [&](int i) {  // the i-th sample of pixel (0, 0)
        if (v.depth < 8) return data[0] >> (8 - v.depth);
        if (v.depth == 8) return static_cast<int>(data[i]);
        return data[2 * i] << 8 | data[2 * i + 1];
    };
    png_color_16 trans_colour{};
    trans_colour.gray = static_cast<png_uint_16>(sample(0));
    if (v.type == PNG_COLOR_TYPE_RGB) {
        trans_colour.red = static_cast<png_uint_16>(sample(0));
        trans_colour.green = static_cast<png_uint_16>(sample(1));
        trans_colour.blue = static_cast<png_uint_16>(sample(2));
    }
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Comment");
    text.text = const_cast<char*>("decoder fixture");
    std::string out;

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return "";
    }
    png_set_write_fn(png, &out, Append, nullptr);
    png_set_check_for_invalid_index(png, 0);  // short palettes are the point
    png_set_IHDR(png, info, kWidth, kHeight, v.depth, v.type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (v.palette_size) png_set_PLTE(png, info, palette.data(), v.palette_size);
    if (v.trans)
        png_set_tRNS(png, info, alphas.data(), v.palette_size ? static_cast<int>(alphas.size()) : 0,
                     &trans_colour);
    png_set_text(png, info, &text, 1);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The same pixels as libpng reads, or both refuse the stream.
void ExpectSameAsLibpng(const std::string& bytes, const std::string& name) {
    DecodedPng ours = Decode(bytes);
    const ReferencePicture theirs = DecodeWithLibpng(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(ours.image != nullptr, theirs.decoded)
        << name << ": ours " << (ours.image ? "decodes" : ours.reason) << ", libpng "
        << (theirs.decoded ? "decodes" : theirs.message);
    if (ours.image && theirs.decoded) {
        EXPECT_EQ(PixelDifference(*ours.image, theirs), "") << name;
    }
}

TEST(PngDecode, EveryKindOfPngReadsAsLibpngReadsIt) {
    uint32_t seed = 1;
    for (const Variant& v : kVariants) {
        for (bool interlaced : {false, true}) {
            const std::string name = std::string(v.name) + (interlaced ? " interlaced" : "");
            const std::string bytes = WriteVariant(v, interlaced, seed++);
            ASSERT_FALSE(bytes.empty()) << name;
            DecodedPng ours = Decode(bytes);
            ASSERT_NE(ours.image, nullptr) << name << ": " << ours.reason;
            ExpectSameAsLibpng(bytes, name);
        }
    }
}

// Damage after the image data, and around it, is taken or refused alike.
TEST(PngDecode, DamagedStreamsAreTakenOrRefusedAsLibpngDoes) {
    const std::string good = WriteVariant(kVariants[12], false, 99);  // RGB 8
    const size_t idat = png_bytes::FindChunk(good, "IDAT");
    const size_t iend = png_bytes::FindChunk(good, "IEND");
    const size_t text = png_bytes::FindChunk(good, "tEXt");
    ASSERT_NE(idat, std::string::npos);
    ASSERT_NE(iend, std::string::npos);
    ASSERT_NE(text, std::string::npos);
    auto flip = [&](size_t at) {
        std::string bad = good;
        bad[at] ^= 0x40;
        return bad;
    };
    const size_t after_header = png_bytes::kSignature.size() + 25;
    auto insert = [&](size_t at, const std::string& chunk) { return good.substr(0, at) + chunk + good.substr(at); };
    // Keyword, no compression, no language or translated keyword, 17 MB of
    // text: more than libpng may allocate, so the chunk is skipped.
    const std::string long_text = png_bytes::Chunk("iTXt", std::string("Comment\0\0\0\0\0", 12) +
                                                               std::string(17 << 20, 'a'));
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;  // null: decodes
    };
    const Case cases[] = {
        {"text chunk of 17 MB", insert(after_header, long_text), nullptr},
        {"text chunk before IHDR", insert(8, png_bytes::Chunk("tEXt", std::string("a\0b", 3))),
         "damaged PNG file (tEXt: missing IHDR)"},
        {"unknown chunk before IHDR", insert(8, png_bytes::Chunk("quIt", "x")), nullptr},
        {"bytes after IEND", good + "trailing bytes", nullptr},
        {"text chunk CRC", flip(text + 8), nullptr},
        {"no IEND", good.substr(0, iend), "truncated PNG file"},
        {"IEND CRC", flip(good.size() - 1), "damaged PNG file (IEND: CRC error)"},
        {"cut inside IDAT", good.substr(0, idat + 20), "truncated PNG file"},
        {"IDAT CRC", flip(iend - 1), "damaged PNG file (IDAT: CRC error)"},
        {"IDAT data", flip(idat + 12), "damaged PNG file (IDAT: invalid stored block lengths)"},
        {"signature", flip(1), "not a PNG file"},
        {"signature only", good.substr(0, 8), "truncated PNG file"},
        {"cut in signature", good.substr(0, 5), "not a PNG file"},
    };
    for (const Case& c : cases) {
        DecodedPng ours = Decode(c.bytes);
        EXPECT_EQ(ours.image != nullptr, c.reason == nullptr) << c.name;
        EXPECT_EQ(ours.reason, c.reason ? c.reason : "") << c.name;
            ExpectSameAsLibpng(c.bytes, c.name);
    }
}

// A chunk is skipped by the length it declares, however long: the IDAT
// and IEND written at the start of a long chunk's data are never read as
// chunks of the picture, which libpng and every viewer show blue; one that
// declares more than the file holds is refused, as libpng refuses it.
TEST(PngDecode, EveryChunkIsSkippedByItsDeclaredLength) {
    auto pixels = [](const std::string& rgb) {
        std::string raw;
        for (int y = 0; y < 4; ++y) raw += '\0' + rgb + rgb + rgb + rgb;
        return png_bytes::Chunk("IDAT", png_bytes::Deflate(raw));
    };
    const std::string header = png_bytes::kSignature + png_bytes::Header(4, 4, 8, PNG_COLOR_TYPE_RGB);
    const std::string hidden = pixels(std::string("\xff\0\0", 3)) + png_bytes::Chunk("IEND", "");
    const std::string blue = pixels(std::string("\0\0\xff", 3)) + png_bytes::Chunk("IEND", "");
    // A chunk of `length` bytes that starts with the hidden chunks.
    auto hiding = [&](const char* type, size_t length) {
        std::string data = hidden + std::string("k\0", 2);
        data.resize(length, 'x');
        return png_bytes::Chunk(type, data);
    };
    // Its header alone, claiming `length` bytes, then the hidden chunks and
    // the end of the file.
    auto claiming = [&](const char* type, uint32_t length) {
        std::string chunk = png_bytes::Chunk(type, "").substr(0, 8);
        for (int i = 0; i < 4; ++i) chunk[i] = static_cast<char>(length >> (24 - 8 * i));
        return chunk + hidden;
    };
    struct Case {
        const char* name;
        std::string bytes;
        bool decodes;  // blue; otherwise refused
    };
    const Case cases[] = {
        {"tEXt of 17 MB", header + hiding("tEXt", 17 << 20) + blue, true},
        {"tEXt of 1 MB", header + hiding("tEXt", 1 << 20) + blue, true},
        {"zTXt of 17 MB", header + hiding("zTXt", 17 << 20) + blue, true},
        {"iTXt of 17 MB", header + hiding("iTXt", 17 << 20) + blue, true},
        {"iCCP of 17 MB", header + hiding("iCCP", 17 << 20) + blue, true},
        {"sPLT of 17 MB", header + hiding("sPLT", 17 << 20) + blue, true},
        {"eXIf of 17 MB", header + hiding("eXIf", 17 << 20) + blue, true},
        {"unknown chunk of 17 MB", header + hiding("quIt", 17 << 20) + blue, true},
        {"tEXt claiming 76 MB", header + claiming("tEXt", 76u << 20), false},
        {"iCCP claiming 76 MB", header + claiming("iCCP", 76u << 20), false},
        {"unknown chunk claiming 76 MB", header + claiming("quIt", 76u << 20), false},
        {"tEXt claiming 2^31 bytes", header + claiming("tEXt", 1u << 31), false},
    };
    for (const Case& c : cases) {
        DecodedPng ours = Decode(c.bytes);
        ASSERT_EQ(ours.image != nullptr, c.decodes) << c.name << ": " << ours.reason;
        if (ours.image) {
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    EXPECT_EQ(std::vector<uint8_t>(ours.image->Row(y) + 4 * x, ours.image->Row(y) + 4 * x + 4),
                              (std::vector<uint8_t>{0, 0, 255, 255}))
                        << c.name;
        }
        ExpectSameAsLibpng(c.bytes, c.name);
    }
}

// Colour keys of every depth: the pixels a tRNS colour names, matched at
// the file's own depth, are transparent and no others.
TEST(PngDecode, ColourKeysMakeExactlyTheirPixelsTransparent) {
    struct Case {
        const char* name;
        int type, depth;
        std::string row, key;  // one row of four pixels; the tRNS data
        bool transparent[4];
    };
    const Case cases[] = {
        {"RGB 8", PNG_COLOR_TYPE_RGB, 8, std::string("\x10\x20\x30\x10\x20\x31\x10\x20\x30\0\0\0", 12),
         std::string("\0\x10\0\x20\0\x30", 6), {true, false, true, false}},
        {"RGB 16", PNG_COLOR_TYPE_RGB, 16,
         std::string("\x10\x01\x20\x02\x30\x03\x10\x00\x20\x02\x30\x03"
                     "\x10\x01\x20\x02\x30\x03\xff\xff\xff\xff\xff\xff", 24),
         std::string("\x10\x01\x20\x02\x30\x03", 6), {true, false, true, false}},
        {"grey 8", PNG_COLOR_TYPE_GRAY, 8, std::string("\x40\x41\x40\x00", 4), std::string("\0\x40", 2),
         {true, false, true, false}},
        {"grey 16", PNG_COLOR_TYPE_GRAY, 16, std::string("\x40\x01\x40\x02\x40\x01\x00\x00", 8),
         std::string("\x40\x01", 2), {true, false, true, false}},
        {"grey 2", PNG_COLOR_TYPE_GRAY, 2, std::string("\x4d", 1), std::string("\0\x01", 2),
         {true, false, false, true}},
    };
    for (const Case& c : cases) {
        const std::string raw = '\0' + c.row;
        std::string bytes = png_bytes::Png(4, 1, c.depth, c.type, raw);
        const size_t idat = png_bytes::FindChunk(bytes, "IDAT");
        bytes.insert(idat, png_bytes::Chunk("tRNS", c.key));
        DecodedPng ours = Decode(bytes);
        ASSERT_NE(ours.image, nullptr) << c.name << ": " << ours.reason;
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(ours.image->Row(0)[4 * x + 3], c.transparent[x] ? 0 : 255)
                << c.name << ", pixel " << x;
        ExpectSameAsLibpng(bytes, c.name);
    }
}

// Every seed of the fuzzers, and every find they were given back, reads as
// libpng reads it, or both refuse it.
// An eXIf chunk before the pixels turns the picture as browsers turn it;
// one that is no EXIF, or comes after the pixels, changes nothing.
TEST(PngDecode, AnExifOrientationTurnsThePicture) {
    // 3 x 2 RGB, every pixel its own colour.
    std::string raw;
    for (int y = 0; y < 2; ++y) {
        raw += '\0';
        for (int x = 0; x < 3; ++x) raw += std::string{char(80 * x), char(120 * y), char(10 + x + 3 * y)};
    }
    const std::string plain = png_bytes::Png(3, 2, 8, PNG_COLOR_TYPE_RGB, raw);
    const size_t idat = png_bytes::FindChunk(plain, "IDAT"), iend = png_bytes::FindChunk(plain, "IEND");
    auto exif = [](int orientation) {
        return std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0", 19) + char(orientation) +
               std::string(6, '\0');
    };
    for (int orientation = 1; orientation <= 8; ++orientation) {
        std::string bytes = plain;
        bytes.insert(idat, png_bytes::Chunk("eXIf", exif(orientation)));
        DecodedPng ours = Decode(bytes);
        ASSERT_NE(ours.image, nullptr) << orientation << ": " << ours.reason;
        EXPECT_EQ(ours.image->width, orientation >= 5 ? 2u : 3u) << orientation;
        ExpectSameAsLibpng(bytes, "eXIf " + std::to_string(orientation));
    }
    const DecodedPng upright = Decode(plain);
    ASSERT_NE(upright.image, nullptr);
    std::string after = plain, garbage = plain;
    after.insert(iend, png_bytes::Chunk("eXIf", exif(6)));
    garbage.insert(idat, png_bytes::Chunk("eXIf", "not an EXIF block"));
    for (const std::string& bytes : {after, garbage}) {
        DecodedPng ours = Decode(bytes);
        ASSERT_NE(ours.image, nullptr) << ours.reason;
        EXPECT_EQ(ours.image->rgba, upright.image->rgba);
    }
}

TEST(PngDecode, FuzzCorpusReadsAsLibpngReadsIt) {
    const std::string folder = FUZZ_CORPUS_DIR;
    DIR* dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr) << folder;
    int files = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream in(folder + "/" + entry->d_name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ExpectSameAsLibpng(bytes, entry->d_name);
        ++files;
    }
    closedir(dir);
    EXPECT_GE(files, 10);
}

// The limits are judged from the header; what passes is decoded in full.
TEST(PngDecode, SizeLimitsAreJudgedFromTheHeader) {
    struct Case {
        uint32_t width, height;
        uint64_t max_pixels;
        bool decodes;
    };
    const Case cases[] = {
        {10, 10, 100, true},
        {10, 11, 100, false},
        {101, 1, 100, false},
        {kMaxSide, 1, kMaxPixels, true},
        {1, kMaxSide, kMaxPixels, true},
        {kMaxSide + 1, 1, kMaxPixels, false},
        {1, kMaxSide + 1, kMaxPixels, false},
        {16384, 16385, kMaxPixels, false},
    };
    for (const Case& c : cases) {
        // Grey rows of zeros: a filter byte and one byte a pixel; the refused
        // ones get a single row, as a hostile file would.
        const uint32_t rows = c.decodes ? c.height : 1;
        const std::string raw(static_cast<size_t>(rows) * (c.width + 1), '\0');
        DecodedPng png = Decode(png_bytes::Png(c.width, c.height, 8, PNG_COLOR_TYPE_GRAY, raw), c.max_pixels);
        const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
        EXPECT_EQ(png.image != nullptr, c.decodes) << size << ": " << png.reason;
        EXPECT_EQ(png.too_large, !c.decodes) << size;
        if (png.image) {
            EXPECT_EQ(png.image->width, c.width);
            EXPECT_EQ(png.image->height, c.height);
        } else {
            EXPECT_EQ(png.reason, "image too large (" + size + " pixels; at most " +
                                      std::to_string(c.max_pixels) + " pixels and 1000000 a side)");
        }
    }
}

}  // namespace
