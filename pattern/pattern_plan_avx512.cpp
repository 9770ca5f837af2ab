// The AVX-512 form of pattern_plan.cpp's build: the errors of eight entries
// at a time, each lane with the portable scan's operations in its order.
#include "pattern_plan_kernels.h"

#ifdef DITHER_WIDE_KERNELS
#include "wide_kernels_avx512.h"

namespace pattern_plan {

using luma_weighted::LumaQuotient;

namespace {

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

template <uint32_t Lanes>
DITHER_AVX512 PatternPlan BuildLanesX8(uint32_t colour, const Palette& palette, const PaletteTerms& terms) {
    return BuildWith<NearestX8<Lanes>>(colour, palette, terms);
}

}  // namespace

DITHER_AVX512 PatternPlan BuildX8(uint32_t colour, const Palette& palette, const PaletteTerms& terms) {
    return ForLanes(terms, [&](auto lanes) { return BuildLanesX8<lanes>(colour, palette, terms); });
}

DITHER_AVX512 uint32_t NearestEntryX8(const PaletteTerms& terms, int r, int g, int b) {
    return ForLanes(terms, [&](auto lanes) { return NearestX8<lanes>(terms, r, g, b).index; });
}

}  // namespace pattern_plan
#endif
