// A palette chosen from the picture, for ordered mixing: its colours' mixes
// should reach every colour of the picture, so the colours at the edges of
// the picture's gamut weigh more than the centres of its clusters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The picture's colours counted in 32 x 32 x 32 boxes of RGB; the order in
// which pixels are added never changes the result.
struct HistogramBox {
    uint64_t count = 0;
    uint64_t sum[3] = {0, 0, 0};  // of red, green and blue
    uint32_t lowest = 0;          // the smallest 0xRRGGBB in the box
    uint32_t highest = 0;         // and the largest: the same when it holds one colour
};

// The most distinct colours counted exactly, the largest palette: boxes
// alone cannot tell whether a picture has n colours or fewer.
constexpr size_t kExactColours = 256;

struct ColourHistogram {
    std::vector<HistogramBox> boxes = std::vector<HistogramBox>(size_t{1} << 15);
    uint64_t pixels = 0;  // counted in all boxes
    // The distinct colours while there are at most kExactColours of them,
    // an open-addressed set (kNoColour where free); `many` once there are
    // more, and then the set is no longer kept.
    static constexpr uint32_t kNoColour = UINT32_MAX;
    std::vector<uint32_t> distinct = std::vector<uint32_t>(2 * kExactColours, kNoColour);
    size_t distinct_count = 0;
    bool many = false;
};

// The most pixels a histogram counts: its sums then stay within 64 bits.
constexpr uint64_t kMaxHistogramPixels = uint64_t{1} << 56;

// Counts a block of pixels, red first, bytes_per_pixel 3 or 4. With
// skip_transparent, pixels of four bytes whose alpha is below 128 are left
// out; otherwise alpha plays no part. The caller keeps the total within
// kMaxHistogramPixels.
void AddPixels(ColourHistogram* histogram, const uint8_t* pixels, size_t bytes_per_pixel, size_t stride,
               uint32_t width, uint32_t height, bool skip_transparent);

// Adds the counts of from to into: the same histogram as if into had
// counted from's pixels too, in any order of merging. The caller keeps the
// two totals within kMaxHistogramPixels.
void MergeHistogram(ColourHistogram* into, const ColourHistogram& from);

// The distinct colours counted exactly, ascending; empty once there are
// more than kExactColours (histogram.many).
std::vector<uint32_t> DistinctColours(const ColourHistogram& histogram);

// A histogram as bytes, for moving it between processes, and back: the
// same bytes for the same counts, whatever the order they were gathered
// in. HistogramFromBytes refuses bytes that no histogram gives with a
// one-line reason.
std::vector<uint8_t> HistogramBytes(const ColourHistogram& histogram);
size_t HistogramByteSize(const ColourHistogram& histogram);  // of HistogramBytes
bool HistogramFromBytes(const uint8_t* bytes, size_t size, ColourHistogram* histogram, std::string* reason);

// At most n distinct colours (n from 2 to 256), 0xRRGGBB in ascending luma:
// the picture's own colours when it holds n or fewer, otherwise n colours
// whose mixes cover it. Never fewer than 2; the same histogram and n always
// give the same palette, on any number of threads (0: the shared default of
// work_threads.h).
std::vector<uint32_t> PaletteFromHistogram(const ColourHistogram& histogram, size_t n, unsigned threads = 0);
