// The palette in linear light, where the gamma-linear programs mix colours:
// each channel on a 0..1 scale raised to the power Gamma.
#pragma once

#include <cmath>

// Entry count of the palette, as these programs name it.
constexpr unsigned palettesize = 16;

constexpr double Gamma = 2.2;

inline double GammaCorrect(double x) { return std::pow(x, Gamma); }

// The exponent is the double nearest 1 / 2.2; any shortened decimal of it
// would move some channels across an integer.
inline double GammaUncorrect(double x) { return std::pow(x, 1.0 / Gamma); }

// A linear-light channel mean back on the 0..255 scale ColorCompare takes,
// truncated toward zero and never rounded: a palette channel of 8 comes back
// as 7.
inline int LinearToChannel(double m) { return static_cast<int>(255.0 * GammaUncorrect(m)); }

// pal_g[i][c]: channel c (red, green, blue) of palette entry i in linear
// light. Filled by SetupLinearPalette, read-only afterwards.
extern double pal_g[palettesize][3];

// The setup step of the gamma-linear programs for palette entry i: luma[i],
// which their luma sort reads, then pal_g[i].
void SetupLinearPalette(unsigned index);
