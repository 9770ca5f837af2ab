#include "colour_model.h"

uint32_t luma[16];

void SetupLuma(unsigned index) { luma[index] = LumaOfEntry(index); }
