#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "cell_lists.h"

namespace {

// A toy search with ties everywhere: the nearest palette colour by plain RGB
// distance over the palette listed twice. The lists must keep, for every
// colour, the first of the two equal candidates, so a listed search picks
// what the full loop picks.
uint32_t ToyColour(uint16_t n) { return pal[n % 16]; }

TEST(CellLists, ListedSearchKeepsTheFullLoopsPick) {
    std::vector<uint16_t> candidates;
    for (uint16_t n = 0; n < 32; ++n) candidates.push_back(n);
    auto ranges_of = [](uint16_t n, const ColourBox(&octants)[8], DistanceRange* ranges) {
        const uint32_t c = ToyColour(n);
        PlainOctantRanges(octants, Red(c), Green(c), Blue(c), ranges);
    };
    const CellLists lists = BuildCellLists(candidates, ranges_of);
    ASSERT_EQ(lists.first.size(), size_t(kCellsPerSide * kCellsPerSide * kCellsPerSide + 1));

    auto pick = [](int r, int g, int b, const uint16_t* first, const uint16_t* last) {
        double least_error = 1e99;
        uint16_t best = 0;
        for (const uint16_t* n = first; n != last; ++n) {
            const uint32_t c = ToyColour(*n);
            const double error = PlainDistance(r, g, b, Red(c), Green(c), Blue(c));
            if (error < least_error) {
                least_error = error;
                best = *n;
            }
        }
        return best;
    };
    std::vector<uint32_t> colours;
    for (uint32_t p : pal) colours.push_back(p);
    std::mt19937 generator(3);
    for (int n = 0; n < 20000; ++n) colours.push_back(generator() & 0xFFFFFF);
    for (uint32_t colour : colours) {
        const int r = Red(colour), g = Green(colour), b = Blue(colour);
        const uint32_t cell = CellOf(r, g, b);
        const uint16_t* list = lists.entries.data();
        const uint16_t full = pick(r, g, b, candidates.data(), candidates.data() + 32);
        const uint16_t listed = pick(r, g, b, list + lists.first[cell], list + lists.first[cell + 1]);
        ASSERT_LT(full, 16);
        ASSERT_EQ(listed, full) << std::hex << colour;
    }
    // Each list ascends, so a listed search meets candidates in loop order.
    for (size_t cell = 0; cell + 1 < lists.first.size(); ++cell) {
        ASSERT_LT(lists.first[cell], lists.first[cell + 1]) << cell;
        for (uint32_t e = lists.first[cell] + 1; e < lists.first[cell + 1]; ++e)
            ASSERT_LT(lists.entries[e - 1], lists.entries[e]) << cell;
    }
}

}  // namespace
