// The image data of a PNG inflated whole, at once, by libdeflate, which is
// several times quicker than zlib's inflate in pieces, for the decoder in
// png_decode.cpp. When libpng asks for the first IDAT chunk, every IDAT
// chunk is read ahead; if their CRCs hold and libdeflate inflates them to
// exactly the scanlines the header calls for, libpng is handed one IDAT
// chunk of stored (uncompressed) deflate blocks of those scanlines instead,
// which it copies rather than inflates. In every other case (a damaged,
// short, long or oversized stream) it is handed the bytes read ahead as
// they were, then the rest of the file, and judges them as before, so the
// pixels, and the refusals, stay libpng's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

struct WholeIdat {
    bool tried = false;   // the first IDAT header has gone by
    bool stored = false;  // the stored chunk replaces the file's
    // The file's bytes read ahead, handed over before the file resumes;
    // then, where reading ahead failed, errno (or -1 at the end of the file).
    std::vector<uint8_t> pending;
    size_t pending_at = 0;
    int stopped = 0;
    bool no_memory = false;  // nor could what was read ahead be kept
    // The stored chunk: the scanlines, and how far its data and CRC have
    // been handed over.
    std::unique_ptr<uint8_t[]> scanlines;
    uint64_t scanline_bytes = 0;
    uint64_t size = 0, served = 0;
    uint32_t adler = 0, crc = 0;
};

// The layout from IHDR: the scanlines' size, filter bytes included.
struct ScanlineLayout {
    uint32_t width, height;
    int depth, channels;
    bool interlaced;
};
uint64_t ScanlineBytes(const ScanlineLayout& layout);

// Called with the 8-byte header of the first IDAT chunk just read from in:
// reads the IDAT chunks ahead, and where the stored chunk replaces them,
// rewrites the header's length. Reads at most max_compressed bytes of data.
void ReadIdatAhead(std::FILE* in, const ScanlineLayout& layout, uint64_t max_compressed, uint8_t* header,
                   WholeIdat* whole);

// Up to n bytes of what was read ahead or made (the stored chunk's data and
// CRC, then the file's bytes read ahead); fewer when it is all handed over.
size_t ServeAhead(WholeIdat* whole, uint8_t* out, size_t n);
