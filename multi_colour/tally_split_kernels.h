// What the split search of tally_split.cpp and its AVX-512 form in
// tally_split_avx512.cpp share: the tables and trials they read and what
// they find. Each form gives the portable one's doubles; the search picks
// one by its Kernel.
#pragma once

#include <cstdint>
#include <vector>

#include "gamma_palette.h"
#include "palette.h"
#include "wide_kernels.h"

namespace tally_split {

// The pairs a split of one tally entry tries, in the order they are scored:
// first colour j, then second colour k. Also as rows, for the wide kernel on
// palettes of more than 16 colours: bit l of rows[j * blocks + b] is set when
// the pair (j, 8b + l) is in the list.
struct PairList {
    std::vector<uint8_t> j, k;
    uint32_t count = 0;
    uint32_t blocks = 0;
    std::vector<uint8_t> rows;
};

// Up to this many colours, the wide kernel holds a channel's starts and
// shares in two registers and walks the pair lists; beyond, it walks the
// rows, reading eight shares at a time.
constexpr uint32_t kHeldColours = 16;

// What every build on one palette reads: pal_g by entry, and by channel in
// rows of `stride` entries (N rounded up to whole groups of eight, at least
// kHeldColours, zero past N), and the three pair lists.
struct SplitTables {
    uint32_t size, stride;
    LinearPalette pal_g;
    std::vector<double> linear;  // channel c of entry i at [c * stride + i]
    std::vector<int> channel;    // the 8-bit channels, likewise
    PairList equal_halves, unequal_halves, single_copy;
};

inline size_t TableBytes(const PairList& t) { return VectorBytes(t.j) + VectorBytes(t.k) + VectorBytes(t.rows); }
inline size_t TableBytes(const SplitTables& t) {
    return VectorBytes(t.pal_g) + VectorBytes(t.linear) + VectorBytes(t.channel) + TableBytes(t.equal_halves) +
           TableBytes(t.unequal_halves) + TableBytes(t.single_copy);
}

// What the trials of one split read: the source colour and its luma
// quotient (ColorCompare forms the same one at every call), and per channel
// the two parts of m = (other + pal_g[j] * p1) + pal_g[k] * p2, the bracket
// formed once per j (start) and the second product once per k (share), so
// each m is the same double as when written out. Entries past the palette's
// end, up to the stride, are never picked.
struct SplitTrials {
    int r, g, b;
    double luma;
    double start[3][kMaxPaletteSize], share[3][kMaxPaletteSize];
    double least_share[3], most_share[3];  // over the palette, for the rows
};

// A trial scores at least fl(term * 0.75) for each of its channel terms
// alone: the other terms and the luma square only add to it, and rounding
// keeps order. So a trial can only score below `below` if each channel lies
// within reach of the source's; and since the back-conversion counts the
// channel bounds at or below a mean m (never negative here), a channel lies
// in [lo, hi] exactly when m lies in [bound[lo], bound[hi + 1]). Testing the
// means against these windows leaves out most trials before their lookups.
struct Window {
    double low[3], high[3];
};

// The windows of the trials that may score below `below`.
Window WindowBelow(const ChannelBounds& bounds, const SplitTrials& trials, double below);

// The first of the least-error pairs of the list, if its error is below
// `below`; else error stays `below`. `window` comes in as the windows of
// `below` and goes out as those of the error found.
struct Found {
    uint32_t j, k;
    double error;
};

// The palette entry nearest the source, and its error.
struct Nearest {
    uint32_t index;
    double error;
};

#ifdef DITHER_WIDE_KERNELS
// The AVX-512 forms of the pair walks (the list up to kHeldColours colours,
// the rows beyond), of FormTrials and of NearestEntry.
DITHER_AVX512 Found FirstBelowListX8(const ChannelBounds& bounds, const SplitTrials& trials, const PairList& pairs,
                                     double below, Window& narrow);
DITHER_AVX512 Found FirstBelowRowsX8(const ChannelBounds& bounds, const SplitTrials& trials, const PairList& pairs,
                                     uint32_t palettesize, double below, Window& narrow);
DITHER_AVX512 void FormTrialsX8(const SplitTables& tables, const double (&other)[3], double p1, double p2,
                                SplitTrials& trials);
DITHER_AVX512 Nearest NearestEntryX8(const SplitTables& tables, const SplitTrials& trials);
#endif
#ifdef DITHER_SIMD128
// The WebAssembly SIMD forms of the same.
Found FirstBelowListX2(const ChannelBounds& bounds, const SplitTrials& trials, const PairList& pairs, double below,
                       Window& narrow);
Found FirstBelowRowsX2(const ChannelBounds& bounds, const SplitTrials& trials, const PairList& pairs,
                       uint32_t palettesize, double below, Window& narrow);
void FormTrialsX2(const SplitTables& tables, const double (&other)[3], double p1, double p2, SplitTrials& trials);
Nearest NearestEntryX4(const SplitTables& tables, const SplitTrials& trials);
#endif

}  // namespace tally_split
