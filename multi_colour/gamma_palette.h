// The palette in linear light, where the gamma-linear programs mix colours:
// each channel on a 0..1 scale raised to the power Gamma.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "palette.h"

constexpr double Gamma = 2.2;

inline double GammaCorrect(double x) { return std::pow(x, Gamma); }

// The exponent is the double nearest 1 / 2.2; any shortened decimal of it
// would move some channels across an integer.
inline double GammaUncorrect(double x) { return std::pow(x, 1.0 / Gamma); }

// A linear-light channel mean back on the 0..255 scale ColorCompare takes,
// truncated toward zero and never rounded: a palette channel of 8 comes back
// as 7.
inline int LinearToChannel(double m) { return static_cast<int>(255.0 * GammaUncorrect(m)); }

// LinearToChannel without pow, for the searches. bound[v] is the least m with
// LinearToChannel(m) >= v; the channel is the number of bounds at or below m.
// Counting them: the doubles from 2^-18 up to 1 are cut into buckets of
// 1/128 octave (by exponent and top 7 mantissa bits), narrow enough that each
// holds at most one bound. A bucket's entry packs the channel at its lowest
// double (bits 46 up) with the low 45 bits of the bound inside it, or 2^45
// when there is none: within a bucket the doubles share their top bits and
// order like their low ones. Every m below 2^-18 (less than bound[1]) falls
// into the first bucket, which holds no bound.
struct ChannelBounds {
    static constexpr int buckets_per_octave = 128;
    static constexpr int octaves = 18;
    static constexpr int bucket_count = octaves * buckets_per_octave + 1;  // the last: m = 1
    static constexpr int bucket_shift = 52 - 7;
    static constexpr int64_t first_key = int64_t{1023 - octaves} * buckets_per_octave;
    static constexpr uint64_t low_bits = (uint64_t{1} << bucket_shift) - 1;
    static constexpr int channel_shift = bucket_shift + 1;
    static constexpr uint64_t split_bits = (uint64_t{1} << channel_shift) - 1;

    double bound[257];  // bound[0] = 0 and bound[256] = infinity end the count
    uint64_t bucket[bucket_count];
};

// Built once, at first use, and only read afterwards; it depends on nothing
// but GammaUncorrect.
const ChannelBounds& LinearChannelBounds();

// Equal to LinearToChannel(m) for every m in [0, 1], the range of every mean
// of pal_g values of any palette; anything below 2^-18 (a sign bit too) reads
// bucket 0, anything from 1 up the last.
inline int LinearToChannelTabled(const ChannelBounds& bounds, double m) {
    int64_t bits;
    std::memcpy(&bits, &m, sizeof bits);
    int64_t key = (bits >> ChannelBounds::bucket_shift) - ChannelBounds::first_key;
    key = key < 0 ? 0 : key > ChannelBounds::bucket_count - 1 ? ChannelBounds::bucket_count - 1 : key;
    const uint64_t entry = bounds.bucket[key];
    const bool reached =
        (static_cast<uint64_t>(bits) & ChannelBounds::low_bits) >= (entry & ChannelBounds::split_bits);
    return static_cast<int>(entry >> ChannelBounds::channel_shift) + reached;
}

// pal_g[i][c]: channel c (red, green, blue) of palette entry i in linear
// light, GammaCorrect(channel / 255.0). Each strategy keeps it in the table it
// builds for the palette.
using LinearPalette = std::vector<std::array<double, 3>>;

LinearPalette MakeLinearPalette(const Palette& palette);
