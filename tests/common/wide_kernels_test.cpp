// The eight-lane helpers against the scalar operations they stand for.
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "colour_model.h"
#include "wide_kernels_avx512.h"

#ifdef DITHER_WIDE_KERNELS
namespace {

class WideKernels : public testing::Test {
  protected:
    void SetUp() override {
        if (WidestKernel() != Kernel::kAvx512)
            GTEST_SKIP() << "WARNING: no AVX-512 on this CPU: the eight-lane helpers are not tested";
    }
};

DITHER_AVX512 void QuotientsX8(const int* n, double divisor, double* quotient) {
    _mm512_storeu_pd(quotient, SmallQuotientX8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(n)),
                                               divisor));
}

// The corrected product is the quotient at every dividend ColorCompare can
// divide: this is the whole of both ranges.
TEST_F(WideKernels, SmallQuotientIsTheDivisionEverywhere) {
    struct Range {
        int first, last;
        double divisor;
    };
    for (const Range range : {Range{-255, 255, 255.0}, Range{0, 255000, 255000.0}}) {
        std::vector<int> n;
        for (int v = range.first; v <= range.last; ++v) n.push_back(v);
        while (n.size() % 8) n.push_back(range.last);
        std::vector<double> quotient(n.size());
        for (size_t at = 0; at < n.size(); at += 8) QuotientsX8(&n[at], range.divisor, &quotient[at]);
        for (size_t at = 0; at < n.size(); ++at)
            ASSERT_EQ(quotient[at], n[at] / range.divisor) << n[at] << " / " << range.divisor;
    }
}

DITHER_AVX512 __m256i Load8(const int* v) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v));
}

DITHER_AVX512 void DistancesX8(double source_luma, uint32_t source, const int* r, const int* g,
                               const int* b, double* error, double* bound) {
    _mm512_storeu_pd(error, DistanceX8(source_luma, Red(source), Green(source), Blue(source), Load8(r),
                                       Load8(g), Load8(b)));
    _mm512_storeu_pd(bound, LeastDistanceX8(RedGreenTermsX8(Red(source), Green(source), Load8(r), Load8(g))));
}

TEST_F(WideKernels, DistanceIsColorCompare) {
    std::vector<uint32_t> colours = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFC00FC};
    std::mt19937 generator(3);
    while (colours.size() < 800) colours.push_back(generator() & 0xFFFFFF);
    for (uint32_t source : colours) {
        const double source_luma = luma_weighted::LumaQuotient(Red(source), Green(source), Blue(source));
        for (size_t at = 0; at < colours.size(); at += 8) {
            int r[8], g[8], b[8];
            for (int lane = 0; lane < 8; ++lane) {
                r[lane] = Red(colours[at + lane]), g[lane] = Green(colours[at + lane]),
                b[lane] = Blue(colours[at + lane]);
            }
            double error[8], bound[8];
            DistancesX8(source_luma, source, r, g, b, error, bound);
            for (int lane = 0; lane < 8; ++lane) {
                ASSERT_EQ(error[lane], luma_weighted::ColorCompare(Red(source), Green(source),
                                                                   Blue(source), r[lane], g[lane], b[lane]))
                    << std::hex << source << " " << colours[at + lane];
                // The bound a search skips trials by never exceeds the error.
                ASSERT_LE(bound[lane], error[lane]) << std::hex << source << " " << colours[at + lane];
            }
        }
    }
}

// Where the least error occurs more than once the first position counts;
// read as rows of 8 colours, one a step, the lowest colour, then the lowest
// step.
TEST_F(WideKernels, LeastAndItsFirstPosition) {
    struct Case {
        std::vector<double> error;
        double least;
        uint32_t first;
        ColourStep by_colour;  // of 16 errors as two steps of 8 colours
    };
    const Case cases[] = {
        {{5, 4, 3, 2, 1, 0.5, 7, 8}, 0.5, 5, {5, 0}},
        {{1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 9, 9, 0.25}, 0.25, 15, {7, 1}},
        {{0.0, 2, 3, 4, 5, 6, 7, 0.0, 0.0, 1, 1, 1, 1, 1, 1, 1}, 0.0, 0, {0, 0}},
        {{3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 3, 3, 2, 3, 3}, 2, 10, {2, 1}},
        {{9, 9, 9, 9, 9, 1, 9, 9, 9, 9, 1, 9, 9, 9, 9, 9}, 1, 5, {2, 1}},
    };
    for (const Case& c : cases) {
        const uint32_t n = static_cast<uint32_t>(c.error.size());
        EXPECT_EQ(LeastX8(c.error.data(), n), c.least);
        EXPECT_EQ(FirstEqualX8(c.error.data(), n, c.least), c.first);
        EXPECT_EQ(FirstEqualX8(c.error.data(), n, -1.0), n) << "no such value";
        const ColourStep one_step = FirstLeastByColour<0>(c.error.data(), n, 1);
        EXPECT_EQ(one_step.colour, c.first);
        EXPECT_EQ(one_step.step, 0);
        const ColourStep steps = n == 16 ? FirstLeastByColour<8>(c.error.data(), 0, 2)
                                         : FirstLeastByColour<0>(c.error.data(), n, 1);
        EXPECT_EQ(steps.colour, c.by_colour.colour);
        EXPECT_EQ(steps.step, c.by_colour.step);
    }
}

}  // namespace
#endif
