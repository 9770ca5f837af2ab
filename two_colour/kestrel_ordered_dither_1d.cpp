#include "driver.h"
#include "tile_patterns.h"

static unsigned DitherPixel(uint32_t colour, unsigned x, unsigned y) {
    return tile_patterns::SelectTileOrMixColour(tile_patterns::DeviseBestMixingPlan(colour),
                                                ThresholdFraction(x, y), x, y);
}

int main(int argc, char** argv) {
    return RunDriver(argc, argv, "kestrel_ordered_dither_1d", {nullptr, DitherPixel});
}
