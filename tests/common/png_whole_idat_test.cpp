// The image data read ahead and inflated at once: what libpng is handed in
// place of the file's IDAT chunks, the stored chunk or the bytes as they
// were.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include "png_bytes.h"
#include "png_whole_idat.h"

namespace {

uint32_t Be32(const std::string& s, size_t at) {
    return uint32_t{static_cast<uint8_t>(s[at])} << 24 | uint32_t{static_cast<uint8_t>(s[at + 1])} << 16 |
           uint32_t{static_cast<uint8_t>(s[at + 2])} << 8 | static_cast<uint8_t>(s[at + 3]);
}

// Scanlines of an RGB image, filter byte 0, every byte different enough
// that the stream is not trivially short.
std::string Scanlines(uint32_t width, uint32_t height) {
    std::string raw;
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back('\0');
        for (uint32_t x = 0; x < 3 * width; ++x) raw.push_back(static_cast<char>((x * 7 + y * 13 + x * y) & 0xFF));
    }
    return raw;
}

// What the decoder's reader hands libpng from the first IDAT header on:
// the header, as ReadIdatAhead leaves it, what it serves, the rest of the
// file.
struct Handed {
    WholeIdat whole;
    std::string bytes;
};

Handed HandOver(const std::string& file, const ScanlineLayout& layout, uint64_t max_compressed = 1 << 30) {
    Handed handed;
    FILE* in = fmemopen(const_cast<char*>(file.data()), file.size(), "rb");
    EXPECT_NE(in, nullptr);
    uint8_t header[8];
    EXPECT_EQ(std::fread(header, 1, 8, in), 8u);
    ReadIdatAhead(in, layout, max_compressed, header, &handed.whole);
    handed.bytes.assign(reinterpret_cast<char*>(header), 8);
    char piece[1000];
    for (;;) {
        // Odd sizes, so pieces cross every boundary of the stored stream.
        const size_t got = ServeAhead(&handed.whole, reinterpret_cast<uint8_t*>(piece), 777);
        if (got == 0) break;
        handed.bytes.append(piece, got);
    }
    for (size_t got; (got = std::fread(piece, 1, sizeof piece, in)) > 0;) handed.bytes.append(piece, got);
    std::fclose(in);
    return handed;
}

// `deflated` cut into IDAT chunks at the given offsets.
std::string Chunks(const std::string& deflated, const std::vector<size_t>& cuts) {
    std::string chunks;
    size_t from = 0;
    for (size_t cut : cuts) {
        chunks += png_bytes::Chunk("IDAT", deflated.substr(from, cut - from));
        from = cut;
    }
    return chunks + png_bytes::Chunk("IDAT", deflated.substr(from));
}

TEST(WholeIdat, ScanlineBytesAreLibpngsForEveryLayout) {
    struct Size {
        uint32_t width, height;
    };
    for (const Size size : {Size{1, 1}, Size{2, 3}, Size{5, 7}, Size{8, 8}, Size{9, 17}, Size{33, 2}, Size{1, 40}}) {
        for (int depth : {1, 2, 4, 8, 16}) {
            for (int channels : {1, 2, 3, 4}) {
                for (bool interlaced : {false, true}) {
                    const ScanlineLayout layout = {size.width, size.height, depth, channels, interlaced};
                    uint64_t expected = 0;
                    for (int pass = 0; pass < (interlaced ? 7 : 1); ++pass) {
                        const uint64_t columns = interlaced ? PNG_PASS_COLS(size.width, pass) : size.width;
                        const uint64_t rows = interlaced ? PNG_PASS_ROWS(size.height, pass) : size.height;
                        if (columns && rows) expected += ((depth * channels * columns + 7) / 8 + 1) * rows;
                    }
                    EXPECT_EQ(ScanlineBytes(layout), expected)
                        << size.width << " x " << size.height << " depth " << depth << " channels " << channels
                        << (interlaced ? " interlaced" : "");
                }
            }
        }
    }
}

// Where the data inflates to exactly the scanlines, one stored chunk holds
// them, with a right CRC and Adler-32 (zlib inflates it), and everything
// after the last IDAT chunk follows as it was.
TEST(WholeIdat, AWholeStreamBecomesOneStoredChunk) {
    struct Case {
        const char* name;
        uint32_t width, height;
        std::vector<size_t> cuts;  // where the deflated data is cut into chunks
        std::string after;         // what follows the last IDAT chunk
    };
    const std::string iend = png_bytes::Chunk("IEND", "");
    const Case cases[] = {
        {"one chunk", 20, 10, {}, iend},
        {"three chunks, one empty", 20, 10, {5, 5, 40}, iend},
        {"several stored blocks", 200, 400, {100, 9000}, iend},
        {"a text chunk after the data", 20, 10, {30}, png_bytes::Chunk("tEXt", std::string("a\0b", 3)) + iend},
        {"the file ends after the data", 20, 10, {30}, ""},
        {"the file ends inside the next header", 20, 10, {}, iend.substr(0, 5)},
    };
    for (const Case& c : cases) {
        const std::string raw = Scanlines(c.width, c.height);
        const std::string idat = Chunks(png_bytes::Deflate(raw), c.cuts);
        const Handed handed = HandOver(idat + c.after, {c.width, c.height, 8, 3, false});
        ASSERT_TRUE(handed.whole.stored) << c.name;
        const std::string& bytes = handed.bytes;
        const uint32_t length = Be32(bytes, 0);
        ASSERT_EQ(bytes.substr(4, 4), "IDAT") << c.name;
        ASSERT_GE(bytes.size(), 12 + size_t{length}) << c.name;
        const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + 4), length + 4);
        EXPECT_EQ(Be32(bytes, 8 + length), crc) << c.name;
        std::vector<Bytef> inflated(raw.size() + 1);
        uLongf made = inflated.size();
        uLong used = length;
        ASSERT_EQ(uncompress2(inflated.data(), &made, reinterpret_cast<const Bytef*>(bytes.data() + 8), &used), Z_OK)
            << c.name;
        EXPECT_EQ(used, length) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(inflated.data()), made), raw) << c.name;
        EXPECT_EQ(bytes.substr(12 + length), c.after) << c.name;
    }
}

// Anything else reaches libpng byte for byte as the file holds it, for
// libpng to judge as before.
TEST(WholeIdat, AnyOtherStreamIsHandedOverAsItWas) {
    const uint32_t width = 20, height = 10;
    const std::string raw = Scanlines(width, height);
    const std::string deflated = png_bytes::Deflate(raw);
    const std::string iend = png_bytes::Chunk("IEND", "");
    const std::string good = Chunks(deflated, {30}) + iend;
    std::string bad_crc = good;
    bad_crc[png_bytes::Chunk("IDAT", deflated.substr(0, 30)).size() + 10] ^= 1;  // in the second chunk's data
    std::string bad_data = deflated;
    bad_data[3] ^= 0x40;
    struct Case {
        const char* name;
        std::string file;
        uint32_t height;  // the header's
        uint64_t max_compressed;
    };
    const Case cases[] = {
        {"bytes after the stream's end", Chunks(deflated + "xyz", {}) + iend, height, 1 << 30},
        {"fewer rows than the header", good, height + 1, 1 << 30},
        {"more rows than the header", good, height - 1, 1 << 30},
        {"a damaged CRC", bad_crc, height, 1 << 30},
        {"damaged data", Chunks(bad_data, {}) + iend, height, 1 << 30},
        {"cut inside the second chunk", good.substr(0, 60), height, 1 << 30},
        {"cut inside a CRC", Chunks(deflated, {}).substr(0, 8 + deflated.size() + 2), height, 1 << 30},
        {"a stream of part of the data", Chunks(deflated.substr(0, 40), {}) + iend, height, 1 << 30},
        {"more data than may be read ahead", good, height, 40},
    };
    for (const Case& c : cases) {
        const Handed handed = HandOver(c.file, {width, c.height, 8, 3, false}, c.max_compressed);
        EXPECT_FALSE(handed.whole.stored) << c.name;
        EXPECT_EQ(handed.bytes, c.file) << c.name;
    }
}

}  // namespace
