// The helpers the WebAssembly SIMD kernels share: ColorCompare's errors of
// four trials at a time and the least of a row of errors. Included only by
// the files of those kernels, in the page's SIMD core.
#pragma once

#include "wide_kernels.h"

#ifdef DITHER_SIMD128
#include <wasm_simd128.h>

#include <cstdint>

#include "colour_model.h"

// luma_weighted::DistanceFromParts(source_luma, LumaQuotient(trial), r - tr,
// g - tg, b - tb) for the four trial colours of tr, tg, tb (i32x4, channels
// 0..255) into error[0, 4): the luma sums in four integer lanes, their
// quotients by f64x2 division (the IEEE division the scalar form performs),
// the weighted squares read from the same term tables, then SumWeighted's
// operations in its order, two lanes at a time.
inline void DistanceX4(double source_luma, int r, int g, int b, v128_t tr, v128_t tg, v128_t tb, double* error) {
    using namespace luma_weighted;
    const v128_t sum = wasm_i32x4_add(wasm_i32x4_add(wasm_i32x4_mul(tr, wasm_i32x4_splat(299)),
                                                     wasm_i32x4_mul(tg, wasm_i32x4_splat(587))),
                                      wasm_i32x4_mul(tb, wasm_i32x4_splat(114)));
    const v128_t dr = wasm_i32x4_sub(wasm_i32x4_splat(r + 255), tr);
    const v128_t dg = wasm_i32x4_sub(wasm_i32x4_splat(g + 255), tg);
    const v128_t db = wasm_i32x4_sub(wasm_i32x4_splat(b + 255), tb);
    alignas(16) int32_t at[3][4];
    wasm_v128_store(at[0], dr);
    wasm_v128_store(at[1], dg);
    wasm_v128_store(at[2], db);
    const v128_t divisor = wasm_f64x2_splat(255000.0), luma = wasm_f64x2_splat(source_luma);
    const v128_t sums[2] = {wasm_f64x2_convert_low_i32x4(sum),
                            wasm_f64x2_convert_low_i32x4(wasm_i32x4_shuffle(sum, sum, 2, 3, 2, 3))};
    for (int half = 0; half < 2; ++half) {
        const int l = 2 * half;
        const v128_t luma_diff = wasm_f64x2_sub(luma, wasm_f64x2_div(sums[half], divisor));
        v128_t weighted = wasm_f64x2_make(red_term[at[0][l]], red_term[at[0][l + 1]]);
        weighted = wasm_f64x2_add(weighted, wasm_f64x2_make(green_term[at[1][l]], green_term[at[1][l + 1]]));
        weighted = wasm_f64x2_add(weighted, wasm_f64x2_make(blue_term[at[2][l]], blue_term[at[2][l + 1]]));
        weighted = wasm_f64x2_mul(weighted, wasm_f64x2_splat(0.75));
        wasm_v128_store(error + l, wasm_f64x2_add(wasm_f64x2_mul(luma_diff, luma_diff), weighted));
    }
}

// The least of error[0, n), n even. Taking a minimum never rounds, so any
// order of taking it gives the same double (the errors are never NaN).
inline double LeastX2(const double* error, uint32_t n) {
    v128_t least = wasm_v128_load(error);
    for (uint32_t at = 2; at < n; at += 2) least = wasm_f64x2_pmin(least, wasm_v128_load(error + at));
    const double low = wasm_f64x2_extract_lane(least, 0), high = wasm_f64x2_extract_lane(least, 1);
    return high < low ? high : low;
}

// The first i in [0, n) with error[i] == value, n even; n when there is none.
inline uint32_t FirstEqualX2(const double* error, uint32_t n, double value) {
    const v128_t v = wasm_f64x2_splat(value);
    for (uint32_t at = 0; at < n; at += 2) {
        const uint32_t mask = wasm_i64x2_bitmask(wasm_f64x2_eq(wasm_v128_load(error + at), v));
        if (mask) return at + __builtin_ctz(mask);
    }
    return n;
}

// The colour and step of the first least error of error[step * stride +
// colour], colour first, then step, as a scan of each colour's steps in
// turn keeps it; stride even.
struct ColourStepX2 {
    uint32_t colour;
    int step;
};

inline ColourStepX2 FirstLeastByColourX2(const double* error, uint32_t stride, int steps) {
    const double least = LeastX2(error, steps * stride);
    const v128_t value = wasm_f64x2_splat(least);
    for (uint32_t at = 0;; at += 2) {
        uint32_t lanes = 0;
        for (int s = 0; s < steps; ++s)
            lanes |= wasm_i64x2_bitmask(wasm_f64x2_eq(wasm_v128_load(error + s * stride + at), value));
        if (!lanes) continue;
        const uint32_t colour = at + __builtin_ctz(lanes);
        int s = 0;
        while (error[s * stride + colour] != least) ++s;
        return {colour, s};
    }
}
#endif
