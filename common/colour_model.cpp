#include "colour_model.h"

uint32_t luma[16];

void SetupLuma(unsigned index) {
    uint32_t c = pal[index];
    luma[index] = 299u * Red(c) + 587u * Green(c) + 114u * Blue(c);
}
