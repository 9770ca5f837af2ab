#include <gtest/gtest.h>

#include "colour_model.h"
#include "gamma_palette.h"
#include "plan_list.h"

namespace {

TEST(GammaPalette, LinearLightEntries) {
    // Quoted to six places; a zero channel is exactly zero.
    EXPECT_NEAR(pal_g[0][0], 0.000493, 1e-6);
    EXPECT_EQ(pal_g[0][1], 0.0);
    EXPECT_EQ(pal_g[0][2], 0.0);
    EXPECT_NEAR(pal_g[15][0], 0.974300, 1e-6);
    EXPECT_NEAR(pal_g[15][1], 0.957370, 1e-6);
    EXPECT_NEAR(pal_g[15][2], 0.766744, 1e-6);
    // The same setup step fills luma first.
    EXPECT_EQ(luma[15], 247862u);
}

TEST(GammaPalette, UncorrectionUsesTheExactReciprocal) {
    EXPECT_EQ(1.0 / Gamma, 0.45454545454545453);
    EXPECT_EQ(GammaUncorrect(0.25), std::pow(0.25, 0.45454545454545453));
    EXPECT_EQ(GammaCorrect(0.5), std::pow(0.5, 2.2));
}

// Back-conversion truncates: channel 8 lands a hair below 8 and comes back
// as 7, channel 0 comes back exactly, and no channel loses more than one.
TEST(GammaPalette, RoundTripTruncates) {
    EXPECT_NEAR(255.0 * GammaUncorrect(pal_g[0][0]), 7.999999999999998, 1e-12);
    EXPECT_LT(255.0 * GammaUncorrect(pal_g[0][0]), 8.0);
    EXPECT_EQ(LinearToChannel(pal_g[0][0]), 7);
    EXPECT_EQ(LinearToChannel(pal_g[0][1]), 0);
    for (int v = 0; v < 256; ++v) {
        const int back = LinearToChannel(GammaCorrect(v / 255.0));
        EXPECT_TRUE(back == v || back == v - 1) << v << " came back as " << back;
    }
}

// Longer plans give their entries unequal shares of the 64 thresholds, but
// the first entry always takes threshold 0 and the last threshold 63.
TEST(PlanList, SelectionScalesByTheActualLength) {
    for (uint32_t length = 16; length <= 23; ++length) {
        PlanList ramp(length);
        for (uint32_t i = 0; i < length; ++i) ramp[i] = i;
        EXPECT_EQ(SelectPlanEntry(ramp, 0), 0u) << length;
        EXPECT_EQ(SelectPlanEntry(ramp, 63), length - 1) << length;
    }
    PlanList ramp19(19);
    for (uint32_t i = 0; i < 19; ++i) ramp19[i] = i;
    const unsigned first_of[] = {0, 0, 0, 0, 1, 1, 1, 2};  // entry of thresholds 0..7
    for (unsigned t = 0; t < 8; ++t) EXPECT_EQ(SelectPlanEntry(ramp19, t), first_of[t]) << t;
}

}  // namespace
