#include "colour_model.h"
#include "driver.h"
#include "greedy_plan.h"
#include "plan_list.h"

static unsigned DitherPixel(uint32_t colour, unsigned x, unsigned y) {
    return SelectPlanEntry(greedy_plan::DeviseBestMixingPlan(colour), ThresholdInteger(x, y));
}

int main(int argc, char** argv) {
    return RunDriver(argc, argv, "kestrel_ordered_dither_2a", {SetupLuma, DitherPixel});
}
