#include "colour_model.h"
#include "driver.h"
#include "gamma_palette.h"
#include "tally_split.h"

static unsigned DitherPixel(uint32_t colour, unsigned x, unsigned y) {
    return SelectPlanEntry(tally_split::DeviseBestMixingPlan(colour, 16), ThresholdInteger(x, y));
}

int main(int argc, char** argv) {
    return RunDriver(argc, argv, "kestrel_ordered_dither_3a", {SetupLinearPalette, DitherPixel});
}
