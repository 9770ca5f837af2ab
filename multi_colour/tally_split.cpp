#include "tally_split.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "colour_model.h"
#include "gamma_palette.h"
#include "tally_split_kernels.h"

namespace tally_split {

using luma_weighted::ColorCompare;
using luma_weighted::DistanceFromParts;
using luma_weighted::LumaQuotient;

bool LumaLimitAllows(const Palette& palette, uint32_t j, uint32_t k) {
    const int32_t difference = static_cast<int32_t>(palette.luma[j]) - static_cast<int32_t>(palette.luma[k]);
    return (difference < 0 ? -difference : difference) <= 80000;
}

namespace {

enum class Halves { kEqual, kUnequal, kSingle };

// Equal halves: each unordered pair once, j < k. Unequal halves: both orders.
// A single copy: with p1 = 0 every j gives the same mix to the bit
// (pal_g * 0.0 adds +0.0), and of equal errors only the first pair counts,
// so only the first j that may pair with k is kept for each k.
PairList MakePairList(const Palette& palette, Halves halves) {
    const uint32_t palettesize = static_cast<uint32_t>(palette.size());
    PairList list;
    std::vector<bool> second_seen(palettesize);
    for (uint32_t j = 0; j < palettesize; ++j) {
        for (uint32_t k = halves == Halves::kEqual ? j + 1 : 0; k < palettesize; ++k) {
            if (j == k || !LumaLimitAllows(palette, j, k)) continue;
            if (halves == Halves::kSingle) {
                if (second_seen[k]) continue;
                second_seen[k] = true;
            }
            list.j.push_back(static_cast<uint8_t>(j));
            list.k.push_back(static_cast<uint8_t>(k));
        }
    }
    list.count = static_cast<uint32_t>(list.j.size());
    list.blocks = (palettesize + 7) / 8;
    list.rows.assign(palettesize * list.blocks, 0);
    for (uint32_t n = 0; n < list.count; ++n)
        list.rows[list.j[n] * list.blocks + list.k[n] / 8] |= static_cast<uint8_t>(1u << (list.k[n] % 8));
    // Room for the wide kernel's last group of eight.
    list.j.resize(list.count + 8, 0);
    list.k.resize(list.count + 8, 0);
    return list;
}

SplitTables MakeSplitTables(const Palette& palette) {
    SplitTables tables;
    tables.size = static_cast<uint32_t>(palette.size());
    tables.stride = std::max((tables.size + 7) / 8 * 8, kHeldColours);
    tables.pal_g = MakeLinearPalette(palette);
    tables.linear.assign(3 * tables.stride, 0.0);
    tables.channel.assign(3 * tables.stride, 0);
    for (uint32_t i = 0; i < tables.size; ++i) {
        const uint32_t colour = palette.colours[i];
        const int channel[3] = {Red(colour), Green(colour), Blue(colour)};
        for (int c = 0; c < 3; ++c) {
            tables.linear[c * tables.stride + i] = tables.pal_g[i][c];
            tables.channel[c * tables.stride + i] = channel[c];
        }
    }
    tables.equal_halves = MakePairList(palette, Halves::kEqual);
    tables.unequal_halves = MakePairList(palette, Halves::kUnequal);
    tables.single_copy = MakePairList(palette, Halves::kSingle);
    return tables;
}

// The largest d with term[255 + d] * 0.75 < below, or -1. The terms grow
// with d, about as weight * (d / 255)^2 (scale = 255^2 / (0.75 * weight)),
// which gives a first guess that the two scans then make exact.
int Reach(const std::array<double, 511>& term, double scale, double below) {
    const double guess = std::sqrt(below * scale);
    int d = guess >= 255.0 ? 255 : static_cast<int>(guess);
    while (d < 255 && term[256 + d] * 0.75 < below) ++d;
    while (d >= 0 && !(term[255 + d] * 0.75 < below)) --d;
    return d;
}

}  // namespace

Window WindowBelow(const ChannelBounds& bounds, const SplitTrials& trials, double below) {
    const int source[3] = {trials.r, trials.g, trials.b};
    const std::array<double, 511>* terms[3] = {&luma_weighted::red_term, &luma_weighted::green_term,
                                               &luma_weighted::blue_term};
    constexpr double scales[3] = {255.0 * 255.0 / (0.75 * 0.299), 255.0 * 255.0 / (0.75 * 0.587),
                                  255.0 * 255.0 / (0.75 * 0.114)};
    Window window;
    for (int c = 0; c < 3; ++c) {
        const int reach = Reach(*terms[c], scales[c], below);
        if (reach < 0) {
            window.low[c] = 1.0, window.high[c] = 0.0;  // holds nothing
            continue;
        }
        window.low[c] = bounds.bound[std::max(0, source[c] - reach)];
        window.high[c] = bounds.bound[std::min(255, source[c] + reach) + 1];
    }
    return window;
}

namespace {

Found FirstBelowPortable(const ChannelBounds& bounds, const SplitTrials& trials, const PairList& pairs,
                         double below, Window& window) {
    Found found = {0, 0, below};
    for (uint32_t n = 0; n < pairs.count; ++n) {
        const uint32_t j = pairs.j[n], k = pairs.k[n];
        double mean[3];
        bool inside = true;
        for (int c = 0; c < 3; ++c) {
            mean[c] = trials.start[c][j] + trials.share[c][k];
            inside = inside && mean[c] >= window.low[c] && mean[c] < window.high[c];
        }
        if (!inside) continue;
        int trial[3];
        for (int c = 0; c < 3; ++c) trial[c] = LinearToChannelTabled(bounds, mean[c]);
        const double error = DistanceFromParts(trials.luma, LumaQuotient(trial[0], trial[1], trial[2]),
                                               trials.r - trial[0], trials.g - trial[1], trials.b - trial[2]);
        if (error < found.error) {
            found = {j, k, error};
            window = WindowBelow(bounds, trials, error);
        }
    }
    return found;
}


// A split: tally entry `entry` shared out between j and k, and the error of
// the mix it gives.
struct Split {
    double error;
    uint32_t entry, j, k;
};

// Per channel: start = other + pal_g * p1 and share = pal_g * p2 for every
// entry of the rows.
void FormTrials(const SplitTables& tables, const double (&other)[3], double p1, double p2, SplitTrials& trials) {
    for (int c = 0; c < 3; ++c) {
        const double* linear = &tables.linear[c * tables.stride];
        for (uint32_t i = 0; i < tables.stride; ++i) {
            trials.start[c][i] = other[c] + linear[i] * p1;
            trials.share[c][i] = linear[i] * p2;
        }
    }
}


// The walk of one split's pairs in the kernel's form: every form finds the
// portable one's pair and error, so the kernel is the one place a form is
// chosen.
Found FirstBelow(Kernel kernel, const SplitTables& tables, const double (&other)[3], double p1, double p2,
                 const PairList& pairs, double below, SplitTrials& trials, Window& window) {
    const ChannelBounds& bounds = LinearChannelBounds();
    switch (kernel) {
#ifdef DITHER_WIDE_KERNELS
        case Kernel::kAvx512:
            FormTrialsX8(tables, other, p1, p2, trials);
            return tables.size <= kHeldColours ? FirstBelowListX8(bounds, trials, pairs, below, window)
                                               : FirstBelowRowsX8(bounds, trials, pairs, tables.size, below, window);
#endif
#ifdef DITHER_SIMD128
        case Kernel::kSimd128:
            FormTrialsX2(tables, other, p1, p2, trials);
            return tables.size <= kHeldColours ? FirstBelowListX2(bounds, trials, pairs, below, window)
                                               : FirstBelowRowsX2(bounds, trials, pairs, tables.size, below, window);
#endif
        default:
            FormTrials(tables, other, p1, p2, trials);
            return FirstBelowPortable(bounds, trials, pairs, below, window);
    }
}

// The best split of the tally (N counts), or one at error `current` when none
// is strictly better.
Split FindSplit(const SplitTables& tables, SplitTrials& trials, const uint32_t* tally, uint64_t length,
                double current, Kernel kernel) {
    const ChannelBounds& bounds = LinearChannelBounds();
    const LinearPalette& pal_g = tables.pal_g;
    const uint32_t palettesize = tables.size;
    // The entries in the plan, ascending; only they are split or summed.
    uint32_t present[kMaxPaletteSize];
    uint32_t present_count = 0;
    for (uint32_t e = 0; e < palettesize; ++e) {
        if (tally[e] != 0) present[present_count++] = e;
    }
    const double reciprocal = 1.0 / static_cast<double>(length);
    Split best = {current, 0, 0, 0};
    Window window = WindowBelow(bounds, trials, best.error);
    for (uint32_t at = 0; at < present_count; ++at) {
        // No error is below 0, and only a strictly lower one is recorded.
        if (best.error == 0.0) break;
        const uint32_t e = present[at];
        const uint32_t n = tally[e];
        // The mean of everything the split leaves alone.
        double other[3] = {0.0, 0.0, 0.0};
        for (uint32_t o = 0; o < present_count; ++o) {
            if (o == at) continue;
            for (int c = 0; c < 3; ++c)
                other[c] += (static_cast<double>(tally[present[o]]) * pal_g[present[o]][c]) * reciprocal;
        }
        const uint32_t h1 = n / 2, h2 = n - h1;
        const double p1 = h1 * reciprocal, p2 = h2 * reciprocal;
        // Equal halves make (j, k) and (k, j) the same mix: each unordered
        // pair is tried once. Unequal halves give j the smaller one, so both
        // orders count; a single copy moves whole to k.
        const PairList& pairs = h1 == 0 ? tables.single_copy : p1 == p2 ? tables.equal_halves : tables.unequal_halves;
        const Found found = FirstBelow(kernel, tables, other, p1, p2, pairs, best.error, trials, window);
        if (found.error < best.error) best = {found.error, e, found.j, found.k};
    }
    return best;
}

void ApplySplit(uint32_t* tally, const Split& split) {
    const uint32_t n = tally[split.entry];
    const uint32_t h1 = n / 2, h2 = n - h1;
    tally[split.entry] = 0;
    tally[split.j] += h1;
    tally[split.k] += h2;
}

SplitTrials TrialsFor(uint32_t colour) {
    SplitTrials trials;
    trials.r = Red(colour), trials.g = Green(colour), trials.b = Blue(colour);
    trials.luma = LumaQuotient(trials.r, trials.g, trials.b);
    return trials;
}

Nearest NearestEntry(uint32_t colour, const Palette& palette) {
    const int r = Red(colour), g = Green(colour), b = Blue(colour);
    // A negative least error marks that nothing has been scored yet.
    Nearest nearest = {0, -1.0};
    for (uint32_t i = 0; i < palette.size(); ++i) {
        const uint32_t p = palette.colours[i];
        const double e = ColorCompare(r, g, b, Red(p), Green(p), Blue(p));
        if (nearest.error > e || nearest.error < 0) nearest = {i, e};
    }
    return nearest;
}

// The nearest entry in the kernel's form.
Nearest NearestIn(Kernel kernel, const SplitTables& tables, const SplitTrials& trials, uint32_t colour,
                  const Palette& palette) {
    switch (kernel) {
#ifdef DITHER_WIDE_KERNELS
        case Kernel::kAvx512:
            return NearestEntryX8(tables, trials);
#endif
#ifdef DITHER_SIMD128
        case Kernel::kSimd128:
            return NearestEntryX4(tables, trials);
#endif
        default:
            (void)tables, (void)trials;
            return NearestEntry(colour, palette);
    }
}


}  // namespace

Refinement NearestColour(uint32_t colour, uint64_t length, const Palette& palette) {
    const Nearest nearest = NearestEntry(colour, palette);
    Refinement start = {Tally(palette.size()), nearest.error};
    start.tally[nearest.index] = static_cast<uint32_t>(length);
    return start;
}

std::optional<Refinement> BestSplit(uint32_t colour, uint64_t length, const Refinement& current,
                                    const Palette& palette, Kernel kernel) {
    const SplitTables& tables = PaletteTable<SplitTables, MakeSplitTables>(palette);
    SplitTrials trials = TrialsFor(colour);
    const Split best = FindSplit(tables, trials, current.tally.data(), length, current.error, kernel);
    if (best.error == current.error) return std::nullopt;
    Refinement next = {current.tally, best.error};
    ApplySplit(next.tally.data(), best);
    return next;
}

// Every applied split strictly lowers the error, and a trial error can take
// only finitely many values (its channels are integers), so refinement ends.
PlanList DeviseBestMixingPlan(uint32_t colour, uint64_t length, const Palette& palette, Kernel kernel) {
    // With no entries to share, the reciprocal would be infinite.
    if (length == 0) return {};
    const SplitTables& tables = PaletteTable<SplitTables, MakeSplitTables>(palette);
    SplitTrials trials = TrialsFor(colour);
    const Nearest nearest = NearestIn(kernel, tables, trials, colour, palette);
    uint32_t tally[kMaxPaletteSize];
    std::fill_n(tally, tables.size, 0u);
    tally[nearest.index] = static_cast<uint32_t>(length);
    double error = nearest.error;
    while (error != 0.0) {
        const Split best = FindSplit(tables, trials, tally, length, error, kernel);
        if (best.error == error) break;
        ApplySplit(tally, best);
        error = best.error;
    }
    PlanList plan;
    plan.reserve(length);
    CopiesInLumaOrder(palette, tally, std::back_inserter(plan));
    return plan;
}

static PlanList Devise(uint32_t colour, const Palette& palette) { return DeviseBestMixingPlan(colour, 16, palette); }

const Strategy strategy = StrategyOf<PlanList, Devise, PickPlanEntry<PlanList>>();

}  // namespace tally_split
