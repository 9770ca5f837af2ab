#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "colour_model.h"
#include "gamma_palette.h"
#include "gamma_palette_avx512.h"
#include "plan_list.h"
#include "test_palettes.h"

namespace {

TEST(GammaPalette, LinearLightEntries) {
    const LinearPalette pal_g = MakeLinearPalette(DefaultPalette());
    ASSERT_EQ(pal_g.size(), 16u);
    // Quoted to six places; a zero channel is exactly zero.
    EXPECT_NEAR(pal_g[0][0], 0.000493, 1e-6);
    EXPECT_EQ(pal_g[0][1], 0.0);
    EXPECT_EQ(pal_g[0][2], 0.0);
    EXPECT_NEAR(pal_g[15][0], 0.974300, 1e-6);
    EXPECT_NEAR(pal_g[15][1], 0.957370, 1e-6);
    EXPECT_NEAR(pal_g[15][2], 0.766744, 1e-6);
    // Any palette: a full channel is exactly 1.
    std::string reason;
    const auto red_cyan = MakePalette(std::vector<uint32_t>{0xFF0000, 0x00FFFF}.data(), 2, &reason);
    ASSERT_TRUE(red_cyan) << reason;
    const LinearPalette two = MakeLinearPalette(*red_cyan);
    EXPECT_EQ(two, (LinearPalette{{1.0, 0.0, 0.0}, {0.0, 1.0, 1.0}}));
}

// Worked out to 20 places with the exponents' exact doubles (2.2 and
// 0.45454545454545453): within one rounding of the true power. A shortened
// exponent such as 0.45454545454545 is off by 3e-15 at 0.25.
TEST(GammaPalette, PowersUseGammaAndItsExactReciprocal) {
    EXPECT_EQ(1.0 / Gamma, 0.45454545454545453);
    EXPECT_NEAR(GammaUncorrect(0.25), 0.53252054471998135027, 1.2e-16);
    EXPECT_NEAR(GammaCorrect(0.5), 0.21763764082403100799, 3e-17);
}

// Back-conversion truncates: channel 8 lands a hair below 8 and comes back
// as 7, channel 0 comes back exactly, and no channel loses more than one.
TEST(GammaPalette, RoundTripTruncates) {
    const LinearPalette pal_g = MakeLinearPalette(DefaultPalette());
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

// The pow-free back-conversion. Why checking these doubles covers every m
// in [0, 1] is set out beside the table's builder.
double Step(double m, int64_t doubles) {
    int64_t bits;
    std::memcpy(&bits, &m, sizeof bits);
    bits += doubles;
    std::memcpy(&m, &bits, sizeof m);
    return m;
}

TEST(LinearToChannelTabled, AgreesWithPowAroundEveryBound) {
    const ChannelBounds& bounds = LinearChannelBounds();
    for (int v = 1; v <= 255; ++v) {
        SCOPED_TRACE(v);
        const double bound = bounds.bound[v];
        EXPECT_GE(LinearToChannel(bound), v);
        EXPECT_LT(LinearToChannel(Step(bound, -1)), v);
        for (int64_t d = -64; d <= 64; ++d) {
            const double m = Step(bound, d);
            if (m < 0.0 || m > 1.0) continue;
            ASSERT_EQ(LinearToChannelTabled(bounds, m), LinearToChannel(m)) << std::hexfloat << m;
        }
    }
    // The last bound is not 1 itself: one double below, 255 * pow already
    // rounds up to 255.
    EXPECT_LT(bounds.bound[255], 1.0);
    EXPECT_EQ(LinearToChannelTabled(bounds, 1.0), 255);
}

// Between the bounds: evenly spaced values in every interval, doubles drawn
// at random over [0, 1] (which mostly land far below 2^-18), the ends of the
// range and every pal_g value of the test palettes.
TEST(LinearToChannelTabled, AgreesWithPowBetweenBounds) {
    const ChannelBounds& bounds = LinearChannelBounds();
    std::vector<double> samples = {0.0, 1.0, 0x1p-18, Step(0x1p-18, -1), 0x1p-1074, 0x1p-1022, 1e-300};
    for (int v = 0; v < 255; ++v) {
        const double low = bounds.bound[v], high = bounds.bound[v + 1];
        for (int n = 0; n < 400; ++n) samples.push_back(low + (high - low) * (n / 400.0));
    }
    std::mt19937_64 generator(5);
    const uint64_t one_bits = 0x3FF0000000000000;
    for (int n = 0; n < 100000; ++n) {
        const uint64_t bits = generator() % (one_bits + 1);
        double m;
        std::memcpy(&m, &bits, sizeof m);
        samples.push_back(m);
        samples.push_back(std::ldexp(static_cast<double>(generator() >> 11), -53));  // uniform
    }
    for (const auto& [name, palette] : TestPalettes())
        for (const auto& entry : MakeLinearPalette(*palette)) samples.insert(samples.end(), entry.begin(), entry.end());
    for (double m : samples)
        ASSERT_EQ(LinearToChannelTabled(bounds, m), LinearToChannel(m)) << std::hexfloat << m;
}

// The bucket entries rest on there being at most one bound inside a bucket,
// and none inside the first (everything below it reads it) or the last.
TEST(LinearToChannelTabled, NoBucketHoldsTwoBounds) {
    const ChannelBounds& bounds = LinearChannelBounds();
    EXPECT_GT(bounds.bound[1], 0x1p-18);
    int v = 0;
    for (int bucket = 0; bucket < ChannelBounds::bucket_count; ++bucket) {
        const uint64_t key = static_cast<uint64_t>(bucket + ChannelBounds::first_key);
        const uint64_t low = key << ChannelBounds::bucket_shift, high = (key + 1) << ChannelBounds::bucket_shift;
        double lowest, next;
        std::memcpy(&lowest, &low, sizeof lowest);
        std::memcpy(&next, &high, sizeof next);
        while (bounds.bound[v + 1] <= lowest) ++v;
        int inside = 0;
        while (bounds.bound[v + 1 + inside] < next) ++inside;
        EXPECT_LE(inside, 1) << "bucket " << bucket;
        if (bucket == 0 || bucket == ChannelBounds::bucket_count - 1) {
            EXPECT_EQ(inside, 0) << "bucket " << bucket;
        }
    }
}

#ifdef DITHER_WIDE_KERNELS
DITHER_AVX512 void ChannelsX8(const ChannelBounds& bounds, const double* m, int* channel) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(channel),
                        LinearToChannelX8(bounds, _mm512_loadu_pd(m)));
}

TEST(LinearToChannelX8, AgreesWithTheTabledForm) {
    if (WidestKernel() != Kernel::kAvx512) GTEST_SKIP() << "no AVX-512 on this CPU";
    const ChannelBounds& bounds = LinearChannelBounds();
    std::vector<double> samples = {0.0, 1.0, 0x1p-18, Step(0x1p-18, -1), 0x1p-1074, 1e-300, 0.5, 0.25};
    for (int v = 1; v <= 255; ++v)
        for (int64_t d = -3; d <= 3; ++d)
            if (Step(bounds.bound[v], d) <= 1.0) samples.push_back(Step(bounds.bound[v], d));
    std::mt19937_64 generator(6);
    for (int n = 0; n < 4000; ++n) samples.push_back(std::ldexp(static_cast<double>(generator() >> 11), -53));
    while (samples.size() % 8) samples.push_back(0.5);
    std::vector<int> channel(samples.size());
    for (size_t n = 0; n < samples.size(); n += 8) ChannelsX8(bounds, &samples[n], &channel[n]);
    for (size_t n = 0; n < samples.size(); ++n)
        ASSERT_EQ(channel[n], LinearToChannelTabled(bounds, samples[n])) << std::hexfloat << samples[n];
}
#endif

}  // namespace
