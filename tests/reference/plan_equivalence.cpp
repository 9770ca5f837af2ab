#include "parallel_for.h"
#include "plan_equivalence.h"

#include <algorithm>
#include <random>

#include "colour_model.h"

std::vector<uint32_t> EquivalenceColours() {
    std::vector<uint32_t> colours;
    auto add = [&](int r, int g, int b) {
        if (r >= 0 && r < 256 && g >= 0 && g < 256 && b >= 0 && b < 256)
            colours.push_back((uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b));
    };
    for (uint32_t p : pal) {
        for (int dr = -2; dr <= 2; ++dr)
            for (int dg = -2; dg <= 2; ++dg)
                for (int db = -2; db <= 2; ++db) add(Red(p) + dr, Green(p) + dg, Blue(p) + db);
    }
    for (int v = 0; v < 256; ++v) add(v, v, v);
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15) add(r, g, b);
    // mt19937's output is fixed by the standard, so the sample is too.
    std::mt19937 generator(20240607);
    for (int n = 0; n < 40000; ++n) colours.push_back(generator() & 0xFFFFFF);
    // A search that lists candidates per cell of 8 x 8 x 8 colours, pruned
    // box by box, goes wrong first where a box bound is off by one: on the
    // faces of the cells. Every cell gives one of its corners and one colour
    // whose every channel lies on a face of the cell or one step inside it
    // (one step outside is the next cell's face); each choice takes its
    // bits from the generator.
    const int corner[2] = {0, 7}, near_face[4] = {0, 1, 6, 7};
    for (int r = 0; r < 256; r += 8) {
        for (int g = 0; g < 256; g += 8) {
            for (int b = 0; b < 256; b += 8) {
                const uint32_t bits = generator();
                add(r + corner[bits & 1], g + corner[bits >> 1 & 1], b + corner[bits >> 2 & 1]);
                add(r + near_face[bits >> 3 & 3], g + near_face[bits >> 5 & 3], b + near_face[bits >> 7 & 3]);
            }
        }
    }
    return colours;
}

std::vector<uint32_t> ColoursFailing(const std::vector<uint32_t>& colours,
                                     const std::function<bool(uint32_t)>& same) {
    std::vector<char> differs(colours.size());
    // A reference search is slow; the colours are independent.
    ParallelFor(colours.size(), 4, [&](size_t n) { differs[n] = !same(colours[n]); });
    std::vector<uint32_t> found;
    for (size_t n = 0; n < colours.size(); ++n) {
        if (differs[n]) found.push_back(colours[n]);
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

std::vector<uint32_t> ColoursWherePlansDiffer(const PlanPair& pair,
                                              const std::vector<uint32_t>& colours,
                                              const Palette& palette) {
    return ColoursFailing(colours, [&](uint32_t c) { return pair.same_plan(c, palette); });
}
