// What the passes of greedy_plan.cpp and their wide forms share: the exact
// division of trial sums, the state of a build, and the palette by channel.
// Each form gives the portable pass's choice; the build picks one by its
// Kernel.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "palette.h"
#include "wide_kernels.h"

namespace greedy_plan {

// A trial channel is a sum of at most 23 channel values over a divisor of
// 1..23 (plan size up to 15 plus a count up to 8). For such n and d,
// (n * ceil(2^19 / d)) >> 19 is n / d exactly: the multiplier exceeds
// 2^19 / d by e / d with e < d, which adds n * e / (d * 2^19) < 1 / d to the
// quotient, too little to reach the next integer; and n * multiplier stays
// below 2^32.
constexpr uint32_t max_divisor = 23;
constexpr int quotient_shift = 19;

constexpr std::array<uint32_t, max_divisor + 1> MakeDivisorMultipliers() {
    std::array<uint32_t, max_divisor + 1> multiplier = {};
    for (uint32_t d = 1; d <= max_divisor; ++d)
        multiplier[d] = ((1u << quotient_shift) + d - 1) / d;
    return multiplier;
}
constexpr std::array<uint32_t, max_divisor + 1> divisor_multiplier = MakeDivisorMultipliers();

// The running state of a build and what one pass chooses.
struct Mix {
    uint32_t size;
    uint32_t sum[3];
};

struct Choice {
    uint32_t index, count;
};

// The palette's channels by channel, for wide loads: whole groups of eight,
// and which lanes of the last group hold a colour.
struct PaletteChannels {
    uint32_t lanes;
    uint8_t last_group;
    std::vector<uint32_t> channel[3];
};

inline size_t TableBytes(const PaletteChannels& t) {
    return VectorBytes(t.channel[0]) + VectorBytes(t.channel[1]) + VectorBytes(t.channel[2]);
}

#ifdef DITHER_WIDE_KERNELS
// The pass scoring eight palette colours at a time.
DITHER_AVX512 Choice ChooseX8(int r, int g, int b, double source_luma, const Mix& mix,
                              const PaletteChannels& channels);
#endif
#ifdef DITHER_SIMD128
// The pass scoring four palette colours at a time with WebAssembly SIMD.
Choice ChooseX4(int r, int g, int b, double source_luma, const Mix& mix, const PaletteChannels& channels);
#endif

}  // namespace greedy_plan
