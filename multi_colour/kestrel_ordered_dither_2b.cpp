#include "colour_model.h"
#include "driver.h"
#include "gamma_greedy_plan.h"
#include "gamma_palette.h"

static unsigned DitherPixel(uint32_t colour, unsigned x, unsigned y) {
    return SelectPlanEntry(gamma_greedy_plan::DeviseBestMixingPlan(colour, 16),
                           ThresholdInteger(x, y));
}

int main(int argc, char** argv) {
    return RunDriver(argc, argv, "kestrel_ordered_dither_2b", {SetupLinearPalette, DitherPixel});
}
