// The WebAssembly SIMD form of greedy_plan.cpp's pass: four palette colours
// at a time, each lane with the portable pass's operations in its order.
#include "greedy_plan_kernels.h"

#ifdef DITHER_SIMD128
#include <algorithm>

#include "wide_kernels_simd128.h"

namespace greedy_plan {

// Every count's trials are scored into rows of errors, lanes past the
// palette at +infinity, and the first least is taken colour first, then
// count, as the portable scan keeps it.
Choice ChooseX4(int r, int g, int b, double source_luma, const Mix& mix, const PaletteChannels& channels) {
    const uint32_t count_limit = std::max(1u, mix.size);
    const uint32_t lanes = channels.lanes;
    alignas(16) double error[4 * kMaxPaletteSize];  // counts 1, 2, 4 and 8: the plan holds at most 15
    int steps = 0;
    for (uint32_t p = 1; p <= count_limit; p *= 2, ++steps) {
        const v128_t count = wasm_i32x4_splat(static_cast<int32_t>(p));
        const v128_t multiplier = wasm_i32x4_splat(static_cast<int32_t>(divisor_multiplier[mix.size + p]));
        double* row = &error[steps * lanes];
        for (uint32_t first = 0; first < lanes; first += 4) {
            v128_t trial[3];
            for (int c = 0; c < 3; ++c) {
                const v128_t channel = wasm_v128_load(&channels.channel[c][first]);
                const v128_t sum = wasm_i32x4_add(wasm_i32x4_splat(static_cast<int32_t>(mix.sum[c])),
                                                  wasm_i32x4_mul(count, channel));
                trial[c] = wasm_u32x4_shr(wasm_i32x4_mul(sum, multiplier), quotient_shift);
            }
            DistanceX4(source_luma, r, g, b, trial[0], trial[1], trial[2], row + first);
        }
        for (uint32_t lane = 0; lane < 8; ++lane)
            if (!(channels.last_group >> lane & 1)) row[lanes - 8 + lane] = __builtin_inf();
    }
    const ColourStepX2 first = FirstLeastByColourX2(error, lanes, steps);
    return {first.colour, 1u << first.step};
}

}  // namespace greedy_plan
#endif
