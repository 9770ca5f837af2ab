#include "tally_split.h"

#include <algorithm>
#include <cstdlib>

#include "colour_model.h"

namespace tally_split {

using luma_weighted::ColorCompare;

bool LumaLimitAllows(uint32_t j, uint32_t k) {
    const int32_t difference = static_cast<int32_t>(luma[j]) - static_cast<int32_t>(luma[k]);
    return std::abs(difference) <= 80000;
}

Refinement NearestColour(uint32_t colour, uint64_t length) {
    const int r = Red(colour), g = Green(colour), b = Blue(colour);
    // A negative least error marks that nothing has been scored yet.
    double least_error = -1.0;
    uint32_t nearest = 0;
    for (uint32_t i = 0; i < palettesize; ++i) {
        const double e = ColorCompare(r, g, b, Red(pal[i]), Green(pal[i]), Blue(pal[i]));
        if (least_error > e || least_error < 0) {
            least_error = e;
            nearest = i;
        }
    }
    Refinement start = {{}, least_error};
    start.tally[nearest] = static_cast<uint32_t>(length);
    return start;
}

std::optional<Refinement> BestSplit(uint32_t colour, uint64_t length, const Refinement& current) {
    const int r = Red(colour), g = Green(colour), b = Blue(colour);
    const Tally& tally = current.tally;
    const double reciprocal = 1.0 / static_cast<double>(length);
    double best_error = current.error;
    uint32_t best_entry = 0, best_j = 0, best_k = 0;
    for (uint32_t e = 0; e < palettesize; ++e) {
        const uint32_t n = tally[e];
        if (n == 0) continue;
        // The mean of everything the split leaves alone.
        double other[3] = {0.0, 0.0, 0.0};
        for (uint32_t o = 0; o < palettesize; ++o) {
            if (o == e || tally[o] == 0) continue;
            for (int c = 0; c < 3; ++c)
                other[c] += (static_cast<double>(tally[o]) * pal_g[o][c]) * reciprocal;
        }
        const uint32_t h1 = n / 2, h2 = n - h1;
        const double p1 = h1 * reciprocal, p2 = h2 * reciprocal;
        for (uint32_t j = 0; j < palettesize; ++j) {
            // Equal halves make (j, k) and (k, j) the same mix: try each
            // unordered pair once. Unequal halves give j the smaller one, so
            // both orders count.
            for (uint32_t k = p1 == p2 ? j + 1 : 0; k < palettesize; ++k) {
                if (j == k || !LumaLimitAllows(j, k)) continue;
                int trial[3];
                for (int c = 0; c < 3; ++c)
                    trial[c] = LinearToChannel((other[c] + pal_g[j][c] * p1) + pal_g[k][c] * p2);
                const double error = ColorCompare(r, g, b, trial[0], trial[1], trial[2]);
                if (error < best_error) {
                    best_error = error;
                    best_entry = e;
                    best_j = j;
                    best_k = k;
                }
            }
        }
    }
    if (best_error == current.error) return std::nullopt;

    Refinement next = {tally, best_error};
    const uint32_t n = next.tally[best_entry];
    const uint32_t h1 = n / 2, h2 = n - h1;
    next.tally[best_entry] = 0;
    next.tally[best_j] += h1;
    next.tally[best_k] += h2;
    return next;
}

// Every applied split strictly lowers the error, and a trial error can take
// only finitely many values (its channels are integers), so refinement ends.
PlanList DeviseBestMixingPlan(uint32_t colour, uint64_t length) {
    // With no entries to share, the reciprocal would be infinite.
    if (length == 0) return {};
    Refinement state = NearestColour(colour, length);
    while (state.error != 0.0) {
        std::optional<Refinement> next = BestSplit(colour, length, state);
        if (!next) break;
        state = *next;
    }
    PlanList plan;
    plan.reserve(length);
    for (uint32_t e = 0; e < palettesize; ++e) plan.insert(plan.end(), state.tally[e], e);
    std::sort(plan.begin(), plan.end(), PaletteCompareLuma);
    return plan;
}

}  // namespace tally_split
