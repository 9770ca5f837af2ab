#include "png_whole_idat.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include <sys/stat.h>

#include <libdeflate.h>

namespace {

constexpr uint32_t kStoredBlock = 65535;  // the most a stored block holds
constexpr uint64_t kMaxChunk = 0x7FFFFFFF;

uint32_t Be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void PutBe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

uint64_t RowBytes(uint64_t width, const ScanlineLayout& layout) {
    return (width * layout.depth * layout.channels + 7) / 8;
}

// Reads n bytes onto the end of *to; false, with the reason kept, where the
// file ends or fails first.
bool ReadOn(std::FILE* in, size_t n, std::vector<uint8_t>* to, WholeIdat* whole) {
    const size_t had = to->size();
    to->resize(had + n);
    const size_t got = std::fread(to->data() + had, 1, n, in);
    if (got == n) return true;
    to->resize(had + got);
    whole->stopped = std::ferror(in) ? (errno ? errno : EIO) : -1;
    return false;
}

// The stored stream: the zlib header, blocks of 5 header bytes and up to
// 65535 scanline bytes, the Adler-32 of the scanlines.
uint64_t StoredSize(uint64_t scanlines) {
    const uint64_t blocks = std::max<uint64_t>(1, (scanlines + kStoredBlock - 1) / kStoredBlock);
    return 2 + 5 * blocks + scanlines + 4;
}

// The bytes of the stored stream from `at`, at most n of them, into out.
size_t StoredBytes(const WholeIdat& whole, uint64_t at, uint8_t* out, size_t n) {
    static const uint8_t kZlibHeader[2] = {0x78, 0x01};
    const uint64_t total = whole.scanline_bytes;
    if (at < 2) {
        out[0] = kZlibHeader[at];
        return 1;
    }
    at -= 2;
    const uint64_t blocks_end = whole.size - 2 - 4;
    if (at >= blocks_end) {
        uint8_t adler[4];
        PutBe32(adler, whole.adler);
        const size_t take = std::min<uint64_t>(n, 4 - (at - blocks_end));
        std::memcpy(out, adler + (at - blocks_end), take);
        return take;
    }
    const uint64_t block = at / (kStoredBlock + 5), inside = at % (kStoredBlock + 5);
    const uint64_t first = block * kStoredBlock;
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(kStoredBlock, total - first));
    if (inside < 5) {
        const bool last = first + length == total;
        const uint8_t header[5] = {static_cast<uint8_t>(last ? 1 : 0), static_cast<uint8_t>(length),
                                   static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(~length),
                                   static_cast<uint8_t>(~length >> 8)};
        const size_t take = std::min<uint64_t>(n, 5 - inside);
        std::memcpy(out, header + inside, take);
        return take;
    }
    const uint64_t from = first + (inside - 5);
    const size_t take = std::min<uint64_t>(n, first + length - from);
    std::memcpy(out, whole.scanlines.get() + from, take);
    return take;
}

// The CRC of the stored chunk, its type and data, as libpng will read them.
uint32_t StoredCrc(const WholeIdat& whole) {
    uint32_t crc = libdeflate_crc32(0, "IDAT", 4);
    uint8_t piece[5];
    for (uint64_t at = 0; at < whole.size;) {
        if (at >= 2 && at < whole.size - 4 && (at - 2) % (kStoredBlock + 5) >= 5) {
            // Scanline bytes straight from the buffer.
            const uint64_t inside = (at - 2) % (kStoredBlock + 5) - 5;
            const uint64_t first = (at - 2) / (kStoredBlock + 5) * kStoredBlock + inside;
            const size_t take = std::min<uint64_t>(kStoredBlock - inside, whole.scanline_bytes - first);
            crc = libdeflate_crc32(crc, whole.scanlines.get() + first, take);
            at += take;
            continue;
        }
        const size_t got = StoredBytes(whole, at, piece, sizeof piece);
        crc = libdeflate_crc32(crc, piece, got);
        at += got;
    }
    return crc;
}

// Inflates the IDAT data gathered in `compressed` into exactly `expected`
// bytes; false for anything else: damage, too little or too much data,
// bytes after the stream's end, or no memory for the scanlines.
bool InflateWhole(const std::vector<uint8_t>& compressed, uint64_t expected, WholeIdat* whole) {
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    if (!inflater) return false;
    whole->scanlines.reset(new (std::nothrow) uint8_t[expected]);
    size_t used = 0, made = 0;
    const bool whole_stream =
        whole->scanlines &&
        libdeflate_zlib_decompress_ex(inflater, compressed.data(), compressed.size(), whole->scanlines.get(),
                                      expected, &used, &made) == LIBDEFLATE_SUCCESS &&
        used == compressed.size() && made == expected;
    libdeflate_free_decompressor(inflater);
    if (!whole_stream) whole->scanlines.reset();
    whole->scanline_bytes = whole_stream ? expected : 0;
    return whole_stream;
}

}  // namespace

uint64_t ScanlineBytes(const ScanlineLayout& layout) {
    if (!layout.interlaced) return (RowBytes(layout.width, layout) + 1) * layout.height;
    // The seven passes of Adam7: first column and row, and their steps.
    static const int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    uint64_t bytes = 0;
    for (const auto& pass : kPass) {
        const uint64_t columns = layout.width > static_cast<uint32_t>(pass[0])
                                     ? (layout.width - pass[0] + pass[2] - 1) / pass[2] : 0;
        const uint64_t rows = layout.height > static_cast<uint32_t>(pass[1])
                                  ? (layout.height - pass[1] + pass[3] - 1) / pass[3] : 0;
        if (columns && rows) bytes += (RowBytes(columns, layout) + 1) * rows;
    }
    return bytes;
}

void ReadIdatAhead(std::FILE* in, const ScanlineLayout& layout, uint64_t max_compressed, uint8_t* header,
                   WholeIdat* whole) {
    whole->tried = true;
    const uint64_t expected = ScanlineBytes(layout);
    if (StoredSize(expected) > kMaxChunk) return;
    // The data of the IDAT chunks, one after another, and what stands
    // between them in the file: each chunk's CRC and the next header.
    std::vector<uint8_t> compressed, between;
    std::vector<size_t> ends;  // of each chunk's data in compressed
    // Until the stored chunk is made, libpng is to meet the file's bytes as
    // they came: the chunks as read, and whatever of the file was read past them.
    auto as_read = [&] {
        size_t from = 0;
        for (size_t n = 0; n < ends.size(); ++n) {
            whole->pending.insert(whole->pending.end(), compressed.begin() + from, compressed.begin() + ends[n]);
            const size_t end = std::min(between.size(), 12 * n + 12);
            whole->pending.insert(whole->pending.end(), between.begin() + std::min(between.size(), 12 * n),
                                  between.begin() + end);
            from = ends[n];
        }
        whole->pending.insert(whole->pending.end(), compressed.begin() + from, compressed.end());
    };
    try {
        // A file's size bounds its image data: room for it all at once.
        struct stat file;
        const long at = std::ftell(in);
        if (fileno(in) >= 0 && fstat(fileno(in), &file) == 0 && S_ISREG(file.st_mode) && at >= 0 &&
            file.st_size > at)
            compressed.reserve(std::min<uint64_t>(max_compressed, static_cast<uint64_t>(file.st_size - at)));
        uint32_t length = Be32(header);
        for (;;) {
            if (length > kMaxChunk || compressed.size() + length > max_compressed) return as_read();
            const size_t at = compressed.size();
            if (!ReadOn(in, length, &compressed, whole)) return as_read();
            ends.push_back(compressed.size());
            if (!ReadOn(in, 4, &between, whole)) return as_read();
            const uint32_t crc = libdeflate_crc32(libdeflate_crc32(0, "IDAT", 4), compressed.data() + at, length);
            if (crc != Be32(between.data() + between.size() - 4)) return as_read();
            if (!ReadOn(in, 8, &between, whole)) break;  // the end of the file, or a failure
            const uint8_t* next = between.data() + between.size() - 8;
            if (std::memcmp(next + 4, "IDAT", 4) != 0) break;
            length = Be32(next);
        }
        if (!InflateWhole(compressed, expected, whole)) return as_read();
        // Only what was read past the last IDAT chunk is still to be handed over.
        whole->pending.assign(between.begin() + (ends.size() - 1) * 12 + 4, between.end());
    } catch (const std::bad_alloc&) {
        // Not even the bytes read can be kept for libpng.
        whole->no_memory = true;
        return;
    }
    whole->size = StoredSize(expected);
    whole->adler = libdeflate_adler32(1, whole->scanlines.get(), whole->scanline_bytes);
    whole->crc = StoredCrc(*whole);
    whole->stored = true;
    PutBe32(header, static_cast<uint32_t>(whole->size));
}

size_t ServeAhead(WholeIdat* whole, uint8_t* out, size_t n) {
    size_t done = 0;
    while (done < n && whole->stored && whole->served < whole->size + 4) {
        if (whole->served < whole->size) {
            const size_t got = StoredBytes(*whole, whole->served, out + done, n - done);
            whole->served += got;
            done += got;
            continue;
        }
        uint8_t crc[4];
        PutBe32(crc, whole->crc);
        out[done++] = crc[whole->served++ - whole->size];
        if (whole->served == whole->size + 4) whole->scanlines.reset();
    }
    if (whole->stored && whole->served < whole->size + 4) return done;
    const size_t take = std::min(n - done, whole->pending.size() - whole->pending_at);
    if (take) std::memcpy(out + done, whole->pending.data() + whole->pending_at, take);
    whole->pending_at += take;
    return done + take;
}
