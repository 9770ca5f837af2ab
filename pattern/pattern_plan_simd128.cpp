// The WebAssembly SIMD form of pattern_plan.cpp's build: the errors of two
// entries at a time, each lane with the portable scan's operations in its
// order.
#include "pattern_plan_kernels.h"

#ifdef DITHER_SIMD128
#include "wide_kernels_simd128.h"

namespace pattern_plan {

using luma_weighted::LumaQuotient;

namespace {

// The errors of every entry, two at a time, then the least and its first
// entry: taking a minimum never rounds, so that is the entry the portable
// scan keeps. For the many entries this form is run for, the scan's
// branches are guessed wrong too often.
Entry NearestX2(const PaletteTerms& terms, int r, int g, int b) {
    const uint32_t lanes = terms.lanes;
    const v128_t attempt_luma = wasm_f64x2_splat(LumaQuotient(r, g, b));
    const double* luma = &terms.rows[kLumaRow * lanes];
    const double* red = &terms.rows[(kRedRow + r) * lanes];
    const double* green = &terms.rows[(kGreenRow + g) * lanes];
    const double* blue = &terms.rows[(kBlueRow + b) * lanes];
    alignas(16) double scored[kMaxPaletteSize];
    for (uint32_t first = 0; first < lanes; first += 2) {
        const v128_t luma_diff = wasm_f64x2_sub(wasm_v128_load(luma + first), attempt_luma);
        v128_t weighted = wasm_v128_load(red + first);
        weighted = wasm_f64x2_add(weighted, wasm_v128_load(green + first));
        weighted = wasm_f64x2_add(weighted, wasm_v128_load(blue + first));
        weighted = wasm_f64x2_mul(weighted, wasm_f64x2_splat(0.75));
        wasm_v128_store(scored + first, wasm_f64x2_add(wasm_f64x2_mul(luma_diff, luma_diff), weighted));
    }
    const uint32_t k = FirstEqualX2(scored, lanes, LeastX2(scored, lanes));
    return {k, terms.colour[k]};
}

}  // namespace

PatternPlan BuildX2(uint32_t colour, const Palette& palette, const PaletteTerms& terms) {
    return BuildWith<NearestX2>(colour, palette, terms);
}

uint32_t NearestEntryX2(const PaletteTerms& terms, int r, int g, int b) { return NearestX2(terms, r, g, b).index; }

}  // namespace pattern_plan
#endif
