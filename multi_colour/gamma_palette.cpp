#include "gamma_palette.h"

#include "colour_model.h"

double pal_g[palettesize][3];

void SetupLinearPalette(unsigned index) {
    SetupLuma(index);
    const uint32_t c = pal[index];
    pal_g[index][0] = GammaCorrect(Red(c) / 255.0);
    pal_g[index][1] = GammaCorrect(Green(c) / 255.0);
    pal_g[index][2] = GammaCorrect(Blue(c) / 255.0);
}
