// The colour model every converter shares: the fixed palette, the threshold
// matrix and the two colour distances.
#pragma once

#include <array>
#include <cstdint>

// The fixed 16-colour palette, packed 0xRRGGBB. Position is the palette
// index and also the output image's colour index.
constexpr uint32_t pal[16] = {
    0x080000, 0x201A0B, 0x432817, 0x492910,
    0x234309, 0x5D4F1E, 0x9C6B20, 0xA9220F,
    0x2B347C, 0x2B7409, 0xD0CA40, 0xE8A077,
    0x6A94AB, 0xD5C4B3, 0xFCE76E, 0xFCFAE2,
};

constexpr int Red(uint32_t c) { return static_cast<int>(c >> 16); }
constexpr int Green(uint32_t c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int Blue(uint32_t c) { return static_cast<int>(c & 0xFF); }

// The 8x8 ordered-dither threshold matrix, indexed [y mod 8][x mod 8]; every
// value 0..63 occurs once.
constexpr uint8_t kThresholdMatrix[8][8] = {
    { 0, 48, 12, 60,  3, 51, 15, 63},
    {32, 16, 44, 28, 35, 19, 47, 31},
    { 8, 56,  4, 52, 11, 59,  7, 55},
    {40, 24, 36, 20, 43, 27, 39, 23},
    { 2, 50, 14, 62,  1, 49, 13, 61},
    {34, 18, 46, 30, 33, 17, 45, 29},
    {10, 58,  6, 54,  9, 57,  5, 53},
    {42, 26, 38, 22, 41, 25, 37, 21},
};

// Integer form, read by the programs that index a plan list.
constexpr unsigned ThresholdInteger(unsigned x, unsigned y) { return kThresholdMatrix[y & 7][x & 7]; }

// Fraction form m/64, read by the two-colour programs; exact in binary, so
// comparing a ratio k/64 with it is the same as comparing k with m.
constexpr double ThresholdFraction(unsigned x, unsigned y) { return kThresholdMatrix[y & 7][x & 7] / 64.0; }

// Each program compiles against exactly one distance, brought in with
// `using plain_rgb::ColorCompare;` or `using luma_weighted::ColorCompare;`.
// The operation order below is part of the output: do not regroup.
namespace plain_rgb {

inline double ColorCompare(int r1, int g1, int b1, int r2, int g2, int b2) {
    double dR = (r1 - r2) / 255.0;
    double dG = (g1 - g2) / 255.0;
    double dB = (b1 - b2) / 255.0;
    return (dR * dR + dG * dG) + dB * dB;
}

// The term ColorCompare adds for a channel difference d, at [d + 255]:
// formed by the same two operations, so it is the very same double.
constexpr std::array<double, 511> MakeChannelTerms() {
    std::array<double, 511> terms = {};
    for (int d = -255; d <= 255; ++d) {
        double dX = d / 255.0;
        terms[d + 255] = dX * dX;
    }
    return terms;
}
inline constexpr std::array<double, 511> channel_term = MakeChannelTerms();

}  // namespace plain_rgb

namespace luma_weighted {

inline double ColorCompare(int r1, int g1, int b1, int r2, int g2, int b2) {
    double luma1 = (r1 * 299 + g1 * 587 + b1 * 114) / 255000.0;
    double luma2 = (r2 * 299 + g2 * 587 + b2 * 114) / 255000.0;
    double lumaDiff = luma1 - luma2;
    double dR = (r1 - r2) / 255.0;
    double dG = (g1 - g2) / 255.0;
    double dB = (b1 - b2) / 255.0;
    double weighted = (dR * dR) * 0.299;
    weighted = weighted + 0.587 * (dG * dG);
    weighted = weighted + 0.114 * (dB * dB);
    weighted = weighted * 0.75;
    return lumaDiff * lumaDiff + weighted;
}

// The weighted terms ColorCompare adds for a channel difference d, at
// [d + 255]: (dR * dR) * 0.299, 0.587 * (dG * dG) and 0.114 * (dB * dB),
// formed by the same operations, so the very same doubles.
constexpr std::array<double, 511> MakeChannelTerms(int channel) {
    std::array<double, 511> terms = {};
    for (int d = -255; d <= 255; ++d) {
        double dX = d / 255.0;
        terms[d + 255] = channel == 0   ? (dX * dX) * 0.299
                         : channel == 1 ? 0.587 * (dX * dX)
                                        : 0.114 * (dX * dX);
    }
    return terms;
}
inline constexpr std::array<double, 511> red_term = MakeChannelTerms(0);
inline constexpr std::array<double, 511> green_term = MakeChannelTerms(1);
inline constexpr std::array<double, 511> blue_term = MakeChannelTerms(2);

// ColorCompare taken apart for searches that score many colours against one:
// the luma quotient it forms for either colour, and the weighted squares it
// adds, summed in its order. Each part is formed by ColorCompare's own
// operations, so it is the same double.
constexpr double LumaQuotient(int r, int g, int b) { return (r * 299 + g * 587 + b * 114) / 255000.0; }

inline double SumWeighted(double red, double green, double blue, double luma_diff) {
    double weighted = red;
    weighted = weighted + green;
    weighted = weighted + blue;
    weighted = weighted * 0.75;
    return luma_diff * luma_diff + weighted;
}

// ColorCompare(c1, c2) when luma1 = LumaQuotient(c1), luma2 = LumaQuotient(c2)
// and each d is the channel of c1 minus that of c2.
inline double DistanceFromParts(double luma1, double luma2, int dr, int dg, int db) {
    return SumWeighted(red_term[dr + 255], green_term[dg + 255], blue_term[db + 255], luma1 - luma2);
}

}  // namespace luma_weighted
