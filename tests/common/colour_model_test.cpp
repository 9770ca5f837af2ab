#include <algorithm>
#include <iterator>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "colour_model.h"

namespace {

TEST(ColourModel, LumaOfEveryEntryAndTheirOrder) {
    const uint32_t expected[16] = {2392,   26084,  46135,  47718,  50820,  77600,
                                   113101, 72199,  57517,  81975,  188062, 176854,
                                   138064, 199145, 223485, 247862};
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(luma[i], expected[i]) << "entry " << i;

    std::vector<uint32_t> order = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    std::sort(order.begin(), order.end(), [](uint32_t a, uint32_t b) { return PaletteCompareLuma(a, b); });
    EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2, 3, 4, 8, 7, 5, 9, 6, 12, 11, 10, 13, 14, 15}));
    // Plans written in this fixed order must come out as the sort leaves them.
    EXPECT_EQ(std::vector<uint32_t>(luma_order.begin(), luma_order.end()), order);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_FALSE(PaletteCompareLuma(i, i));
}

// The matrix is the recursive Bayer matrix: base-4 digits from the bit pairs
// (y0, x0), (y1, x1), (y2, x2), most significant first, with (0,0) -> 0,
// (0,1) -> 3, (1,0) -> 2, (1,1) -> 1.
TEST(ColourModel, ThresholdMatrixIsTheBayerMatrix) {
    const unsigned digit[2][2] = {{0, 3}, {2, 1}};
    for (unsigned y = 0; y < 8; ++y) {
        for (unsigned x = 0; x < 8; ++x) {
            unsigned m = 0;
            for (unsigned bit = 0; bit < 3; ++bit)
                m = m * 4 + digit[(y >> bit) & 1][(x >> bit) & 1];
            EXPECT_EQ(ThresholdInteger(x, y), m) << x << "," << y;
            EXPECT_EQ(ThresholdFraction(x, y), m / 64.0);
        }
    }
    struct { unsigned x, y, m; } cases[] = {{8, 8, 0}, {0, 0, 0}, {1, 0, 48}, {0, 1, 32}, {7, 0, 63},
                                           {13, 21, ThresholdInteger(5, 5)}};
    for (auto c : cases) EXPECT_EQ(ThresholdInteger(c.x, c.y), c.m);
}

struct DistanceCase {
    int c1[3], c2[3];
    double plain, weighted;
};

TEST(ColourModel, BothDistancesOnReferenceColours) {
    const DistanceCase cases[] = {
        {{0, 0, 0}, {255, 255, 255}, 3.0, 1.75},
        {{0, 0, 0}, {255, 0, 0}, 1.0, 0.313651},
        {{0, 0, 0}, {0, 255, 0}, 1.0, 0.784819},
        {{17, 200, 3}, {17, 200, 3}, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        double plain = plain_rgb::ColorCompare(c.c1[0], c.c1[1], c.c1[2], c.c2[0], c.c2[1], c.c2[2]);
        double weighted =
            luma_weighted::ColorCompare(c.c1[0], c.c1[1], c.c1[2], c.c2[0], c.c2[1], c.c2[2]);
        EXPECT_NEAR(plain, c.plain, 1e-6);
        EXPECT_NEAR(weighted, c.weighted, 1e-6);
    }
    EXPECT_EQ(luma_weighted::ColorCompare(0, 0, 0, 255, 255, 255), 1.75);
}

// Both forms to the bit, at values worked out by hand, step by step in
// doubles. Against a primary every channel quotient is 0 or 1 and the luma
// quotient is the weight itself (299 x 255 / 255000.0 is the double 0.299).
// The three palette pairs were worked out from the lumas of entries 6, 10,
// 13, 14 and 15 (113101, 188062, 199145, 223485, 247862) and their channel
// differences; between them, every regrouping gives another double
// somewhere: the luma sums subtracted before one division, any weight
// applied before squaring, the 0.75 applied to each term or folded into the
// weights, the terms added in another order, or any channel divided before
// it is subtracted.
TEST(ColourModel, BothDistancesKeepTheirOperationOrder) {
    struct Case {
        uint32_t a, b;
        double plain, weighted;
    };
    const Case cases[] = {
        {0x000000, 0xFF0000, 1.0, 0.299 * 0.299 + 0.299 * 0.75},
        {0x000000, 0x00FF00, 1.0, 0.587 * 0.587 + 0.587 * 0.75},
        {0x000000, 0x0000FF, 1.0, 0.114 * 0.114 + 0.114 * 0.75},
        {pal[6], pal[15], 0x1.08f5e2cfbca99p+0, 0x1.fefb06d003905p-2},
        {pal[10], pal[13], 0x1.a2734414e5b69p-3, 0x1.4142e8a01a349p-6},
        {pal[10], pal[14], 0x1.34373a3d40434p-4, 0x1.1a36b0cb3f5abp-5},
    };
    for (const Case& c : cases) {
        const int r1 = Red(c.a), g1 = Green(c.a), b1 = Blue(c.a), r2 = Red(c.b), g2 = Green(c.b), b2 = Blue(c.b);
        SCOPED_TRACE(testing::Message() << std::hex << c.a << " " << c.b);
        EXPECT_EQ(plain_rgb::ColorCompare(r1, g1, b1, r2, g2, b2), c.plain);
        EXPECT_EQ(plain_rgb::ColorCompare(r2, g2, b2, r1, g1, b1), c.plain);
        EXPECT_EQ(luma_weighted::ColorCompare(r1, g1, b1, r2, g2, b2), c.weighted);
        EXPECT_EQ(luma_weighted::ColorCompare(r2, g2, b2, r1, g1, b1), c.weighted);
    }
    // Both forms are symmetric to the bit.
    const int colours[][3] = {{0, 0, 0}, {255, 255, 255}, {8, 0, 0}, {128, 64, 200}, {3, 250, 17}};
    for (const auto& a : colours) {
        for (const auto& b : colours) {
            EXPECT_EQ(luma_weighted::ColorCompare(a[0], a[1], a[2], b[0], b[1], b[2]),
                      luma_weighted::ColorCompare(b[0], b[1], b[2], a[0], a[1], a[2]));
            EXPECT_EQ(plain_rgb::ColorCompare(a[0], a[1], a[2], b[0], b[1], b[2]),
                      plain_rgb::ColorCompare(b[0], b[1], b[2], a[0], a[1], a[2]));
        }
    }
}

// A fast search sums these terms in ColorCompare's order, so they must be
// its own terms (computed at run time here) to the bit; its pruning needs
// them to depend on |d| alone and never to shrink as |d| grows.
TEST(ColourModel, ChannelTermsAreColorComparesOwnTerms) {
    using plain_rgb::channel_term;
    for (int d = -255; d <= 255; ++d) {
        volatile int v = d, zero = 0;
        EXPECT_EQ(channel_term[d + 255], plain_rgb::ColorCompare(v, zero, zero, zero, zero, zero))
            << d;
        EXPECT_EQ(channel_term[d + 255], channel_term[255 - d]) << d;
        if (d > 0) {
            EXPECT_GT(channel_term[d + 255], channel_term[d + 254]) << d;
        }
    }
}

// The weighted terms are formed at compile time; here at run time, as
// ColorCompare forms them, they must match to the bit. The bounds need each
// to depend on |d| alone and to grow with it.
TEST(ColourModel, WeightedTermsAreColorComparesOwnTerms) {
    using namespace luma_weighted;
    for (int d = -255; d <= 255; ++d) {
        volatile int v = d;
        volatile double dX = v / 255.0;
        EXPECT_EQ(red_term[d + 255], (dX * dX) * 0.299) << d;
        EXPECT_EQ(green_term[d + 255], 0.587 * (dX * dX)) << d;
        EXPECT_EQ(blue_term[d + 255], 0.114 * (dX * dX)) << d;
        for (const auto* term : {&red_term, &green_term, &blue_term}) {
            EXPECT_EQ((*term)[d + 255], (*term)[255 - d]) << d;
            if (d > 0) {
                EXPECT_GT((*term)[d + 255], (*term)[d + 254]) << d;
            }
        }
    }
}

// Put back together, the parts give ColorCompare itself: on the corners of
// the cube, on every palette pair and on many random pairs.
TEST(ColourModel, DistanceFromPartsIsColorCompare) {
    std::vector<uint32_t> colours = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x00FFFF};
    colours.insert(colours.end(), std::begin(pal), std::end(pal));
    std::mt19937 generator(11);
    for (int n = 0; n < 2000; ++n) colours.push_back(generator() & 0xFFFFFF);
    for (uint32_t a : colours) {
        for (uint32_t b : colours) {
            const int r1 = Red(a), g1 = Green(a), b1 = Blue(a), r2 = Red(b), g2 = Green(b), b2 = Blue(b);
            ASSERT_EQ(luma_weighted::DistanceFromParts(luma_weighted::LumaQuotient(r1, g1, b1),
                                                       luma_weighted::LumaQuotient(r2, g2, b2), r1 - r2,
                                                       g1 - g2, b1 - b2),
                      luma_weighted::ColorCompare(r1, g1, b1, r2, g2, b2))
                << std::hex << a << " " << b;
        }
    }
}

// Every product is rounded before it is added, in every build: also in a
// function cloned for processors with FMA, which a fast path may use (the
// x86-64-v3 clone runs wherever the processor has AVX2 and FMA).
__attribute__((target_clones("arch=x86-64-v3", "default"))) double MultiplyAdd(double a, double b,
                                                                                double c) {
    return a * b + c;
}

TEST(ColourModel, ProductsAreRoundedBeforeTheyAreAdded) {
    // (1 + 2^-30)(1 - 2^-30) = 1 - 2^-60 rounds to 1; fused it would not.
    volatile double a = 1.0 + 0x1p-30, b = 1.0 - 0x1p-30, c = -1.0;
    EXPECT_EQ(MultiplyAdd(a, b, c), 0.0);
}

}  // namespace
