#include "driver.h"
#include "pattern_plan.h"

static unsigned DitherPixel(uint32_t colour, unsigned x, unsigned y) {
    return pattern_plan::SelectPlanEntry(pattern_plan::DeviseBestMixingPlan(colour),
                                         ThresholdInteger(x, y));
}

int main(int argc, char** argv) {
    return RunDriver(argc, argv, "tessel_pattern_dither", {SetupLuma, DitherPixel});
}
