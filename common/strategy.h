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
// x and y modulo 8 at most. Fill, when given, writes all 64 picks at once,
// faster than asking Pick 64 times and equal to it (the tests compare them).
template <class Plan, Plan (*Devise)(uint32_t, const Palette&), unsigned (*Pick)(const Plan&, unsigned, unsigned),
          void (*Fill)(const Plan&, uint8_t[64]) = nullptr>
constexpr Strategy StrategyOf() {
    return {[](uint32_t colour, unsigned x, unsigned y, const Palette& palette) {
                return Pick(Devise(colour, palette), x, y);
            },
            [](uint32_t colour, const Palette& palette, uint8_t cells[64]) {
                const Plan plan = Devise(colour, palette);
                if constexpr (Fill != nullptr) {
                    Fill(plan, cells);
                } else {
                    for (unsigned cell = 0; cell < 64; ++cell)
                        cells[cell] = static_cast<uint8_t>(Pick(plan, cell % 8, cell / 8));
                }
            }};
}
