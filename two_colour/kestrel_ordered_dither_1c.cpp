#include "driver.h"
#include "analytic_ratio.h"

static unsigned DitherPixel(uint32_t colour, unsigned x, unsigned y) {
    return SelectMixColour(analytic_ratio::DeviseBestMixingPlan(colour), ThresholdFraction(x, y));
}

int main(int argc, char** argv) {
    return RunDriver(argc, argv, "kestrel_ordered_dither_1c", {nullptr, DitherPixel});
}
