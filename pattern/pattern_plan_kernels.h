// What the builds of pattern_plan.cpp and their wide forms share: the
// palette's error terms and the 64 steps of a build. Each form makes the
// portable build's choices; the strategy picks one by its Kernel.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "pattern_plan.h"
#include "wide_kernels.h"

namespace pattern_plan {

// ColorCompare(palette colour k, attempt) read from tables: the luma
// quotient of every entry, and for each attempt channel value a row of the
// entries' weighted squares, so the errors of a step are sums of three
// contiguous rows, added in ColorCompare's order. Rows run in whole groups
// of eight lanes; lanes past the palette hold +infinity and so are never
// nearest.
struct PaletteTerms {
    uint32_t lanes;
    std::vector<uint32_t> colour;  // [lanes]
    // [769][lanes], one block so that a step finds its rows from one base:
    // the luma quotients, then the red rows for values 0..255, the green
    // rows, the blue rows.
    std::vector<double> rows;
};

inline size_t TableBytes(const PaletteTerms& t) { return VectorBytes(t.colour) + VectorBytes(t.rows); }

inline constexpr int kLumaRow = 0, kRedRow = 1, kGreenRow = 257, kBlueRow = 513, kRows = 769;

// A nearest entry and its colour. The scan takes the colour where it takes
// the entry, so the next step can start from a guessed choice without
// waiting for a load.
struct Entry {
    uint32_t index, colour;
};

// The kernels below are compiled for the row lengths of small palettes, where
// a fixed length lets the compiler unroll them, and for any length (Lanes 0).
template <uint32_t Lanes>
uint32_t LanesOf(const PaletteTerms& terms) {
    return Lanes ? Lanes : terms.lanes;
}

// The same errors as ColorCompare(palette colour k, attempt) gives, and of
// the least the first, as a strictly-smaller scan from 1e99 keeps it; the
// lanes past the palette score +infinity and never replace it.
// The 64 steps, with each kernel's nearest-entry search; always inlined, so
// that each kernel's build calls nothing per step.
template <Entry (*Nearest)(const PaletteTerms& terms, int r, int g, int b)>
__attribute__((always_inline)) inline PatternPlan BuildWith(uint32_t colour, const Palette& palette,
                                                            const PaletteTerms& terms) {
    const int r = Red(colour), g = Green(colour), b = Blue(colour);
    uint32_t copies[kMaxPaletteSize];
    std::fill_n(copies, palette.size(), 0);
    // Shortfall of the entries chosen so far against the source, so the
    // feedback steers the whole pattern's average, not each step alone.
    int32_t error_r = 0, error_g = 0, error_b = 0;
    for (int step = 0; step < 64; ++step) {
        const Entry entry = Nearest(terms, AttemptChannel(r, error_r), AttemptChannel(g, error_g),
                                    AttemptChannel(b, error_b));
        ++copies[entry.index];
        error_r += r - Red(entry.colour);
        error_g += g - Green(entry.colour);
        error_b += b - Blue(entry.colour);
    }
    PatternPlan plan;
    CopiesInLumaOrder(palette, copies, plan.begin());
    return plan;
}

// Run(kernel for one row length) with the row length of the palette's table.
template <class Run>
auto ForLanes(const PaletteTerms& terms, Run run) {
    switch (terms.lanes) {
        case 8: return run(std::integral_constant<uint32_t, 8>());
        case 16: return run(std::integral_constant<uint32_t, 16>());
        default: return run(std::integral_constant<uint32_t, 0>());
    }
}

#ifdef DITHER_WIDE_KERNELS
// The build and the nearest entry, eight entries at a time.
DITHER_AVX512 PatternPlan BuildX8(uint32_t colour, const Palette& palette, const PaletteTerms& terms);
DITHER_AVX512 uint32_t NearestEntryX8(const PaletteTerms& terms, int r, int g, int b);
#endif
#ifdef DITHER_SIMD128
// The same, two entries at a time with WebAssembly SIMD, for palettes of
// more than 16 entries.
PatternPlan BuildX2(uint32_t colour, const Palette& palette, const PaletteTerms& terms);
uint32_t NearestEntryX2(const PaletteTerms& terms, int r, int g, int b);
#endif

}  // namespace pattern_plan
