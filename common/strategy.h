// What a program's strategy hands to the row loop.
#pragma once

#include <cstdint>

#include "palette.h"

// A plan depends on the colour and the palette alone; the pixel's place in
// the 8x8 matrix only picks from it. dither_pixel devises the pixel's plan
// and picks at (x, y), its place in the whole image. plan_cells devises a
// colour's plan once and writes the pick at each place of the matrix,
// cells[(y % 8) * 8 + x % 8], for every pixel of that colour to share.
struct Strategy {
    unsigned (*dither_pixel)(uint32_t colour, unsigned x, unsigned y, const Palette& palette);
    void (*plan_cells)(uint32_t colour, const Palette& palette, uint8_t cells[64]);
};

// The record of a strategy given as its plan and its pick at (x, y): both
// hooks come from the same functions, so they cannot disagree. A pick reads
// x and y modulo 8 at most.
template <class Plan, Plan (*Devise)(uint32_t, const Palette&), unsigned (*Pick)(const Plan&, unsigned, unsigned)>
constexpr Strategy StrategyOf() {
    return {[](uint32_t colour, unsigned x, unsigned y, const Palette& palette) {
                return Pick(Devise(colour, palette), x, y);
            },
            [](uint32_t colour, const Palette& palette, uint8_t cells[64]) {
                const Plan plan = Devise(colour, palette);
                for (unsigned cell = 0; cell < 64; ++cell)
                    cells[cell] = static_cast<uint8_t>(Pick(plan, cell % 8, cell / 8));
            }};
}

// The same with Fill, which writes all 64 picks at once, faster than asking
// Pick 64 times and equal to it (the tests compare them). An overload rather
// than a null default: comparing a function's address with null is no
// constant expression in position-independent sanitizer builds.
template <class Plan, Plan (*Devise)(uint32_t, const Palette&), unsigned (*Pick)(const Plan&, unsigned, unsigned),
          void (*Fill)(const Plan&, uint8_t[64])>
constexpr Strategy StrategyOf() {
    return {[](uint32_t colour, unsigned x, unsigned y, const Palette& palette) {
                return Pick(Devise(colour, palette), x, y);
            },
            [](uint32_t colour, const Palette& palette, uint8_t cells[64]) { Fill(Devise(colour, palette), cells); }};
}
