#include "driver.h"
#include "pair_penalty.h"

static unsigned DitherPixel(uint32_t colour, unsigned x, unsigned y) {
    return SelectMixColour(pair_penalty::DeviseBestMixingPlan(colour), ThresholdFraction(x, y));
}

int main(int argc, char** argv) {
    return RunDriver(argc, argv, "kestrel_ordered_dither_1ba", {nullptr, DitherPixel});
}
