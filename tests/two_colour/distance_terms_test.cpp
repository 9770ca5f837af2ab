#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "distance_terms.h"

namespace {

struct Colour {
    int r, g, b;
};

std::vector<Colour> SomeColours() {
    std::vector<Colour> colours = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0},
                                   {0, 0, 255}, {128, 128, 128}, {1, 254, 127}};
    for (uint32_t p : pal) colours.push_back({Red(p), Green(p), Blue(p)});
    std::mt19937 generator(11);
    for (int n = 0; n < 300; ++n) {
        const uint32_t c = generator() & 0xFFFFFF;
        colours.push_back({Red(c), Green(c), Blue(c)});
    }
    return colours;
}

// The quick searches compare these sums, so they must be ColorCompare's own
// results to the bit, in both forms.
TEST(DistanceTerms, SumsAreColorComparesDistances) {
    using luma_weighted::LumaQuotient;
    const std::vector<Colour> colours = SomeColours();
    for (const Colour& s : colours) {
        for (const Colour& c : colours) {
            ASSERT_EQ(PlainDistance(s.r, s.g, s.b, c.r, c.g, c.b),
                      plain_rgb::ColorCompare(s.r, s.g, s.b, c.r, c.g, c.b));
            ASSERT_EQ(WeightedDistance(s.r, s.g, s.b, LumaQuotient(s.r, s.g, s.b), c.r, c.g, c.b,
                                       LumaQuotient(c.r, c.g, c.b)),
                      luma_weighted::ColorCompare(s.r, s.g, s.b, c.r, c.g, c.b))
                << s.r << "," << s.g << "," << s.b << " to " << c.r << "," << c.g << "," << c.b;
        }
    }
}

// Every source colour of an octant lies within the octant's range, for
// octants from one colour (where the range is the distance itself) to half
// the cube.
TEST(DistanceTerms, OctantRangesHoldEveryColourOfTheOctant) {
    using luma_weighted::LumaQuotient;
    struct BoxCase {
        int r, g, b, size;
    };
    const BoxCase boxes[] = {{0, 0, 0, 2},    {37, 200, 90, 2}, {254, 254, 254, 2},
                             {64, 8, 128, 8}, {96, 96, 96, 16}, {0, 128, 64, 64},
                             {0, 0, 0, 256}};
    std::mt19937 generator(5);
    const std::vector<Colour> candidates = SomeColours();
    for (const BoxCase& box_case : boxes) {
        const ColourBox box = CubeAt(box_case.r, box_case.g, box_case.b, box_case.size);
        ColourBox octants[8];
        SplitIntoOctants(box, box_case.size / 2, octants);
        for (const Colour& c : candidates) {
            const double luma0 = LumaQuotient(c.r, c.g, c.b);
            DistanceRange plain[8], weighted[8];
            PlainOctantRanges(octants, c.r, c.g, c.b, plain);
            WeightedOctantRanges(octants, c.r, c.g, c.b, luma0, weighted);
            for (int o = 0; o < 8; ++o) {
                const ColourBox& octant = octants[o];
                const DistanceRange single = WeightedDistanceRange(octant, c.r, c.g, c.b, luma0);
                EXPECT_EQ(single.least, weighted[o].least);
                EXPECT_EQ(single.greatest, weighted[o].greatest);
                // Its corners, and colours drawn from inside it.
                std::vector<Colour> sources;
                for (int corner = 0; corner < 8; ++corner) {
                    sources.push_back({corner & 4 ? octant.hi[0] : octant.lo[0],
                                       corner & 2 ? octant.hi[1] : octant.lo[1],
                                       corner & 1 ? octant.hi[2] : octant.lo[2]});
                }
                for (int n = 0; n < 8; ++n) {
                    auto inside = [&](int channel) {
                        return octant.lo[channel] +
                               int(generator() % (octant.hi[channel] - octant.lo[channel] + 1));
                    };
                    sources.push_back({inside(0), inside(1), inside(2)});
                }
                for (const Colour& s : sources) {
                    const double d_plain = PlainDistance(s.r, s.g, s.b, c.r, c.g, c.b);
                    const double d_weighted = WeightedDistance(
                        s.r, s.g, s.b, LumaQuotient(s.r, s.g, s.b), c.r, c.g, c.b, luma0);
                    EXPECT_LE(plain[o].least, d_plain);
                    EXPECT_GE(plain[o].greatest, d_plain);
                    EXPECT_LE(weighted[o].least, d_weighted);
                    EXPECT_GE(weighted[o].greatest, d_weighted);
                    if (box_case.size == 2) {
                        EXPECT_EQ(plain[o].least, d_plain);
                        EXPECT_EQ(plain[o].greatest, d_plain);
                        EXPECT_EQ(weighted[o].least, d_weighted);
                        EXPECT_EQ(weighted[o].greatest, d_weighted);
                    }
                }
            }
        }
    }
}

}  // namespace
