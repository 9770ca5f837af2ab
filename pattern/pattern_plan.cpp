#include "pattern_plan.h"

#include <algorithm>
#include <type_traits>
#include <vector>

namespace pattern_plan {

using luma_weighted::LumaQuotient;

static const double ErrorMultiplier = 0.09;

int AttemptChannel(int source, int32_t accumulator) {
    int value = static_cast<int>(source + ErrorMultiplier * static_cast<double>(accumulator));
    return std::min(std::max(value, 0), 255);
}

namespace {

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

constexpr int kLumaRow = 0, kRedRow = 1, kGreenRow = 257, kBlueRow = 513, kRows = 769;

// A nearest entry and its colour. The scan takes the colour where it takes
// the entry, so the next step can start from a guessed choice without
// waiting for a load.
struct Entry {
    uint32_t index, colour;
};

PaletteTerms MakePaletteTerms(const Palette& palette) {
    using namespace luma_weighted;
    const uint32_t n = static_cast<uint32_t>(palette.size());
    PaletteTerms terms;
    terms.lanes = (n + 7) / 8 * 8;
    terms.colour.assign(terms.lanes, 0);
    terms.rows.assign(kRows * terms.lanes, __builtin_inf());
    auto at = [&](int row, uint32_t k) -> double& { return terms.rows[row * terms.lanes + k]; };
    for (uint32_t k = n; k < terms.lanes; ++k) at(kLumaRow, k) = 0.0;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t c = palette.colours[k];
        const int r = Red(c), g = Green(c), b = Blue(c);
        terms.colour[k] = c;
        at(kLumaRow, k) = LumaQuotient(r, g, b);
        for (int v = 0; v < 256; ++v) {
            at(kRedRow + v, k) = red_term[r - v + 255];
            at(kGreenRow + v, k) = green_term[g - v + 255];
            at(kBlueRow + v, k) = blue_term[b - v + 255];
        }
    }
    return terms;
}

// The kernels below are compiled for the row lengths of small palettes, where
// a fixed length lets the compiler unroll them, and for any length (Lanes 0).
template <uint32_t Lanes>
uint32_t LanesOf(const PaletteTerms& terms) {
    return Lanes ? Lanes : terms.lanes;
}

// The same errors as ColorCompare(palette colour k, attempt) gives, and of
// the least the first, as a strictly-smaller scan from 1e99 keeps it; the
// lanes past the palette score +infinity and never replace it.
template <uint32_t Lanes>
Entry NearestPortable(const PaletteTerms& terms, int r, int g, int b) {
    const uint32_t lanes = LanesOf<Lanes>(terms);
    const double attempt_luma = LumaQuotient(r, g, b);
    const double* luma = &terms.rows[kLumaRow * lanes];
    const double* red = &terms.rows[(kRedRow + r) * lanes];
    const double* green = &terms.rows[(kGreenRow + g) * lanes];
    const double* blue = &terms.rows[(kBlueRow + b) * lanes];
    double least_error = 1e99;
    Entry best = {0, terms.colour[0]};
    for (uint32_t k = 0; k < lanes; ++k) {
        const double lumaDiff = luma[k] - attempt_luma;
        double weighted = red[k];
        weighted = weighted + green[k];
        weighted = weighted + blue[k];
        weighted = weighted * 0.75;
        const double error = lumaDiff * lumaDiff + weighted;
        if (error < least_error) {
            least_error = error;
            best = {k, terms.colour[k]};
        }
    }
    return best;
}

#ifdef DITHER_WIDE_KERNELS
// The same errors, eight entries at a time, then the same choice. For a few
// entries a scan like the portable one: the 64 steps of a build form one
// chain, and the scan's branches are mostly guessed right, which lets the
// next step start before this one's comparisons are done, where a vector
// minimum would hold it up. For many entries the scan's branches are guessed
// wrong too often, and the minimum and its first lane are quicker; taking a
// minimum never rounds, so that is the same entry.
template <uint32_t Lanes>
DITHER_AVX512 inline Entry NearestX8(const PaletteTerms& terms, int r, int g, int b) {
    const uint32_t lanes = LanesOf<Lanes>(terms);
    const __m512d attempt_luma = _mm512_set1_pd(LumaQuotient(r, g, b));
    const double* luma = &terms.rows[kLumaRow * lanes];
    const double* red = &terms.rows[(kRedRow + r) * lanes];
    const double* green = &terms.rows[(kGreenRow + g) * lanes];
    const double* blue = &terms.rows[(kBlueRow + b) * lanes];
    alignas(64) double scored[kMaxPaletteSize];
    for (uint32_t first = 0; first < lanes; first += 8) {
        const __m512d lumaDiff = _mm512_sub_pd(_mm512_loadu_pd(luma + first), attempt_luma);
        __m512d weighted = _mm512_loadu_pd(red + first);
        weighted = _mm512_add_pd(weighted, _mm512_loadu_pd(green + first));
        weighted = _mm512_add_pd(weighted, _mm512_loadu_pd(blue + first));
        weighted = _mm512_mul_pd(weighted, _mm512_set1_pd(0.75));
        _mm512_store_pd(scored + first, _mm512_add_pd(_mm512_mul_pd(lumaDiff, lumaDiff), weighted));
    }
    if (lanes > 16) {
        const uint32_t k = FirstEqualX8(scored, lanes, LeastX8(scored, lanes));
        return {k, terms.colour[k]};
    }
    double least_error = 1e99;
    Entry best = {0, terms.colour[0]};
    for (uint32_t k = 0; k < lanes; ++k) {
        if (scored[k] < least_error) {
            least_error = scored[k];
            best = {k, terms.colour[k]};
        }
    }
    return best;
}
#endif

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
    auto next = plan.begin();
    for (uint32_t k : palette.luma_order) next = std::fill_n(next, copies[k], k);
    return plan;
}

template <uint32_t Lanes>
PatternPlan BuildPortable(uint32_t colour, const Palette& palette, const PaletteTerms& terms) {
    return BuildWith<NearestPortable<Lanes>>(colour, palette, terms);
}

#ifdef DITHER_WIDE_KERNELS
template <uint32_t Lanes>
DITHER_AVX512 PatternPlan BuildX8(uint32_t colour, const Palette& palette, const PaletteTerms& terms) {
    return BuildWith<NearestX8<Lanes>>(colour, palette, terms);
}
#endif

const PaletteTerms& TermsFor(const Palette& palette) {
    return PaletteTable<PaletteTerms, MakePaletteTerms>(palette);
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

}  // namespace

uint32_t NearestPaletteEntry(int r, int g, int b, const Palette& palette, Kernel kernel) {
    const PaletteTerms& terms = TermsFor(palette);
    return ForLanes(terms, [&](auto lanes) {
#ifdef DITHER_WIDE_KERNELS
        if (kernel == Kernel::kAvx512) return NearestX8<lanes>(terms, r, g, b).index;
#else
        (void)kernel;
#endif
        return NearestPortable<lanes>(terms, r, g, b).index;
    });
}

PatternPlan DeviseBestMixingPlan(uint32_t colour, const Palette& palette, Kernel kernel) {
    const PaletteTerms& terms = TermsFor(palette);
    return ForLanes(terms, [&](auto lanes) {
#ifdef DITHER_WIDE_KERNELS
        if (kernel == Kernel::kAvx512) return BuildX8<lanes>(colour, palette, terms);
#else
        (void)kernel;
#endif
        return BuildPortable<lanes>(colour, palette, terms);
    });
}

static PatternPlan Devise(uint32_t colour, const Palette& palette) { return DeviseBestMixingPlan(colour, palette); }

static unsigned Pick(const PatternPlan& plan, unsigned x, unsigned y) {
    return SelectPlanEntry(plan, ThresholdInteger(x, y));
}

const Strategy strategy = StrategyOf<PatternPlan, Devise, Pick>();

}  // namespace pattern_plan
