#include "driver.h"
#include "mix_search.h"

static unsigned DitherPixel(uint32_t colour, unsigned x, unsigned y) {
    return SelectMixColour(mix_search::DeviseBestMixingPlan(colour), ThresholdFraction(x, y));
}

int main(int argc, char** argv) {
    return RunDriver(argc, argv, "kestrel_ordered_dither_1a", {nullptr, DitherPixel});
}
