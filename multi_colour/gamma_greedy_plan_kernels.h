// What the passes of gamma_greedy_plan.cpp and their wide forms share: the
// palette's tables, the source and the state of a build. Each form gives the
// portable pass's choice; the build picks one by its Kernel.
#pragma once

#include <cstdint>
#include <vector>

#include "gamma_palette.h"
#include "wide_kernels.h"

namespace gamma_greedy_plan {

// The most counts a pass can try: p doubles in 32 bits.
constexpr int max_count_steps = 32;

// What every build on one palette reads. By channel, pal_g in rows of
// `stride` entries (N rounded up to whole groups of eight, zero past N), for
// the trials; and the opening trials. The first two passes try count 1 only,
// on a mix that holds nothing, or one copy of one colour a: their trial
// colours depend on no source colour and are formed once, by the very
// operations a pass performs (row N for the empty mix, row a after a;
// channel c of candidate i at [(row * 3 + c) * stride + i]).
struct GreedyTables {
    uint32_t size, stride;
    LinearPalette pal_g;
    std::vector<double> linear;  // channel c of entry i at [c * stride + i]
    std::vector<int> opening;
};

inline size_t TableBytes(const GreedyTables& t) {
    return VectorBytes(t.pal_g) + VectorBytes(t.linear) + VectorBytes(t.opening);
}

// What every trial of one build reads: the source colour, its luma quotient
// (ColorCompare forms the same one at every call), the palette's tables.
struct Source {
    int r, g, b;
    double luma;
    const GreedyTables* tables;
};

// The running state of a build and what one pass chooses.
struct Mix {
    uint64_t size;
    double sum[3];
};

struct Choice {
    uint32_t index, count;
};

inline uint32_t CountLimit(uint64_t size) { return size == 0 ? 1 : static_cast<uint32_t>(size); }

#ifdef DITHER_WIDE_KERNELS
// The pass and the opening pass scoring eight palette colours at a time.
DITHER_AVX512 Choice ChooseX8(const ChannelBounds& bounds, const Source& source, const Mix& mix);
DITHER_AVX512 Choice ChooseOpeningX8(const Source& source, const int* trial);
#endif
#ifdef DITHER_SIMD128
// The same with WebAssembly SIMD.
Choice ChooseX4(const ChannelBounds& bounds, const Source& source, const Mix& mix);
Choice ChooseOpeningX4(const Source& source, const int* trial);
#endif

}  // namespace gamma_greedy_plan
