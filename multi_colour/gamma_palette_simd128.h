// LinearToChannelTabled for the two lanes of an f64x2, for the WebAssembly
// SIMD kernels of the linear-light strategies. WebAssembly has no gather,
// so each lane reads its bucket as the scalar form does.
#pragma once

#include "gamma_palette.h"
#include "wide_kernels_simd128.h"

#ifdef DITHER_SIMD128
inline void LinearToChannelX2(const ChannelBounds& bounds, v128_t m, int32_t* channel) {
    channel[0] = LinearToChannelTabled(bounds, wasm_f64x2_extract_lane(m, 0));
    channel[1] = LinearToChannelTabled(bounds, wasm_f64x2_extract_lane(m, 1));
}
#endif
