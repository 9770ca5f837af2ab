// The WebAssembly SIMD form of gamma_greedy_plan.cpp's passes: the means of
// two palette colours and the errors of four at a time, each lane with the
// portable pass's operations in its order.
#include "gamma_greedy_plan_kernels.h"

#ifdef DITHER_SIMD128
#include "gamma_palette_simd128.h"
#include "wide_kernels_simd128.h"

namespace gamma_greedy_plan {

namespace {

// The lanes past the palette's end in a row of errors score infinity, so
// they never win.
void PaddingNeverWins(const GreedyTables& tables, double* row) {
    for (uint32_t i = tables.size; i < tables.stride; ++i) row[i] = __builtin_inf();
}

}  // namespace

// The trial channels of every count and colour, (sum + p * pal_g) / (size +
// p) taken back to 8 bits, then their errors into rows, one a count; the
// first least is taken colour first, then count, as the portable scan keeps
// it.
Choice ChooseX4(const ChannelBounds& bounds, const Source& source, const Mix& mix) {
    const GreedyTables& tables = *source.tables;
    const uint32_t stride = tables.stride;
    const uint32_t count_limit = CountLimit(mix.size);
    int steps = 0;
    for (uint32_t p = 1; p <= count_limit; p *= 2) ++steps;
    alignas(16) double error[max_count_steps * kMaxPaletteSize];
    alignas(16) int32_t trial[3][4];
    for (int s = 0; s < steps; ++s) {
        const uint32_t p = 1u << s;
        const v128_t count = wasm_f64x2_splat(static_cast<double>(p));
        const v128_t divisor = wasm_f64x2_splat(static_cast<double>(mix.size + p));
        double* row = &error[s * stride];
        for (uint32_t at = 0; at < stride; at += 4) {
            for (int c = 0; c < 3; ++c) {
                const double* linear = &tables.linear[c * stride + at];
                const v128_t sum = wasm_f64x2_splat(mix.sum[c]);
                for (int half = 0; half < 2; ++half) {
                    const v128_t product = wasm_f64x2_mul(count, wasm_v128_load(linear + 2 * half));
                    LinearToChannelX2(bounds, wasm_f64x2_div(wasm_f64x2_add(sum, product), divisor),
                                      &trial[c][2 * half]);
                }
            }
            DistanceX4(source.luma, source.r, source.g, source.b, wasm_v128_load(trial[0]),
                       wasm_v128_load(trial[1]), wasm_v128_load(trial[2]), row + at);
        }
        PaddingNeverWins(tables, row);
    }
    const ColourStepX2 first = FirstLeastByColourX2(error, stride, steps);
    return {first.colour, 1u << first.step};
}

Choice ChooseOpeningX4(const Source& source, const int* trial) {
    const GreedyTables& tables = *source.tables;
    const uint32_t stride = tables.stride;
    alignas(16) double error[kMaxPaletteSize];
    for (uint32_t at = 0; at < stride; at += 4)
        DistanceX4(source.luma, source.r, source.g, source.b, wasm_v128_load(trial + at),
                   wasm_v128_load(trial + stride + at), wasm_v128_load(trial + 2 * stride + at), error + at);
    PaddingNeverWins(tables, error);
    return {FirstEqualX2(error, stride, LeastX2(error, stride)), 1};
}

}  // namespace gamma_greedy_plan
#endif
