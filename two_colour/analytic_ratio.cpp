#include "analytic_ratio.h"

#include <algorithm>

#include "cell_lists.h"
#include "weighted_pair_penalty.h"

namespace analytic_ratio {

using weighted_pair_penalty::EvaluateMixingError;
using weighted_pair_penalty::RatioWeightedPenalty;

// Multiplying before dividing keeps the 64ths of every channel; each term is
// truncated on its own, which is part of the result. A channel the pair
// agrees on says nothing about the ratio, so it adds neither term nor weight.
static void AddChannel(int source, int from, int to, int weight, Projection* projection) {
    if (to == from) return;
    projection->sum += (source - from) * (weight * 64) / (to - from);
    projection->weights += weight;
}

Projection ProjectOntoPair(int r, int g, int b, uint32_t c1, uint32_t c2) {
    Projection projection = {0, 0};
    AddChannel(r, Red(c1), Red(c2), 299, &projection);
    AddChannel(g, Green(c1), Green(c2), 587, &projection);
    AddChannel(b, Blue(c1), Blue(c2), 114, &projection);
    return projection;
}

int RatioIndex(int r, int g, int b, uint32_t c1, uint32_t c2) {
    if (c1 == c2) return 32;  // a colour with itself: any ratio shows the same colour
    const Projection projection = ProjectOntoPair(r, g, b, c1, c2);
    return std::clamp(projection.sum / projection.weights, 0, 63);
}

PairMix MixPair(int r, int g, int b, const Palette& palette, uint32_t i, uint32_t j) {
    const uint32_t c1 = palette.colours[i], c2 = palette.colours[j];
    const int t = RatioIndex(r, g, b, c1, c2);
    const int r1 = Red(c1), g1 = Green(c1), b1 = Blue(c1);
    const int r2 = Red(c2), g2 = Green(c2), b2 = Blue(c2);
    const int r0 = MixChannel(r1, r2, t), g0 = MixChannel(g1, g2, t), b0 = MixChannel(b1, b2, t);
    const double error =
        EvaluateMixingError(r, g, b, r0, g0, b0, r1, g1, b1, r2, g2, b2, t / 64.0);
    return {t, static_cast<uint32_t>(r0 << 16 | g0 << 8 | b0), error};
}

std::vector<PairEntry> MakePairs(const Palette& palette) {
    const uint32_t n = static_cast<uint32_t>(palette.size());
    std::vector<PairEntry> pairs;
    pairs.reserve(n * (n + 1) / 2);
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t j = i; j < n; ++j) {
            const uint32_t c1 = palette.colours[i], c2 = palette.colours[j];
            PairEntry e = {i, j, c1, c2, Red(c1), Green(c1), Blue(c1), Red(c2), Green(c2), Blue(c2),
                           0.0, {}, 0.0};
            e.pair_distance = luma_weighted::ColorCompare(e.r1, e.g1, e.b1, e.r2, e.g2, e.b2);
            const int lo[3] = {std::min(e.r1, e.r2), std::min(e.g1, e.g2), std::min(e.b1, e.b2)};
            const int hi[3] = {std::max(e.r1, e.r2), std::max(e.g1, e.g2), std::max(e.b1, e.b2)};
            e.span = {{lo[0], lo[1], lo[2]},
                      {hi[0], hi[1], hi[2]},
                      luma_weighted::LumaQuotient(lo[0], lo[1], lo[2]),
                      luma_weighted::LumaQuotient(hi[0], hi[1], hi[2])};
            e.least_penalty = RatioWeightedPenalty(e.pair_distance, 0.5);
            pairs.push_back(e);
        }
    }
    return pairs;
}

// MixPair's error from the distance terms: fl(ColorCompare + penalty) with
// the same terms, quotients and penalty.
PairScore ScorePair(const PairEntry& e, int r, int g, int b, double luma) {
    const int t = RatioIndex(r, g, b, e.c1, e.c2);
    const int r0 = MixChannel(e.r1, e.r2, t), g0 = MixChannel(e.g1, e.g2, t),
              b0 = MixChannel(e.b1, e.b2, t);
    const double distance =
        WeightedDistance(r, g, b, luma, r0, g0, b0, luma_weighted::LumaQuotient(r0, g0, b0));
    return {t, distance + RatioWeightedPenalty(e.pair_distance, t / 64.0)};
}

// Each projection term is monotone in its own channel (rising where the pair
// rises, falling where it falls), and so are the sum, the quotient and the
// clamp: over a box, t lies between its values at two opposite corners.
static int CornerRatioIndex(const PairEntry& e, const ColourBox& box, bool highest) {
    auto corner = [&](int from, int to, int n) {
        return (to > from) == highest ? box.hi[n] : box.lo[n];
    };
    return RatioIndex(corner(e.r1, e.r2, 0), corner(e.g1, e.g2, 1), corner(e.b1, e.b2, 2), e.c1,
                      e.c2);
}

// The error is fl(distance + penalty) at the candidate of the source's t, so
// it lies within the range of the candidates of every t the box reaches.
// Every candidate lies in the pair's span and pays at least the even mix's
// penalty, which bounds them all at once.
DistanceRange PairErrorRange(const PairEntry& e, const ColourBox& box, double bound) {
    const double floor = WeightedBoxGap(box, e.span) + e.least_penalty;
    if (floor > bound) return {floor, 1e99};
    DistanceRange range = {1e99, 0.0};
    const int t_end = CornerRatioIndex(e, box, true);
    for (int t = CornerRatioIndex(e, box, false); t <= t_end; ++t) {
        const int r0 = MixChannel(e.r1, e.r2, t), g0 = MixChannel(e.g1, e.g2, t),
                  b0 = MixChannel(e.b1, e.b2, t);
        const DistanceRange d =
            WeightedDistanceRange(box, r0, g0, b0, luma_weighted::LumaQuotient(r0, g0, b0));
        const double penalty = RatioWeightedPenalty(e.pair_distance, t / 64.0);
        range.least = std::min(range.least, d.least + penalty);
        range.greatest = std::max(range.greatest, d.greatest + penalty);
    }
    return range;
}

namespace {

struct SearchTable {
    std::vector<PairEntry> pairs;
    CellLists cells;
};

size_t TableBytes(const SearchTable& t) { return VectorBytes(t.pairs) + TableBytes(t.cells); }

SearchTable BuildSearchTable(const Palette& palette) {
    SearchTable table = {MakePairs(palette), {}};
    std::vector<uint32_t> pairs(table.pairs.size());
    for (uint32_t p = 0; p < pairs.size(); ++p) pairs[p] = p;
    // A pair's mix follows the source along the pair, so every unit looks at
    // every pair.
    table.cells.file = FileCandidates(std::move(pairs), {}, [](uint32_t) { return 0u; },
                                      [&](uint32_t p) { return table.pairs[p].least_penalty; });
    return table;
}

CellList ListOf(const SearchTable& table, int r, int g, int b) {
    auto range_in = [&](uint32_t p, const ColourBox& box, double bound) {
        return PairErrorRange(table.pairs[p], box, bound);
    };
    auto ranges_of = [&](uint32_t p, const ColourBox(&octants)[8], const double* bounds,
                         DistanceRange* ranges) {
        for (int o = 0; o < 8; ++o) ranges[o] = PairErrorRange(table.pairs[p], octants[o], bounds[o]);
    };
    auto floor_of = [&](uint32_t p) { return table.pairs[p].least_penalty; };
    return ListAt(table.cells, r, g, b, floor_of, WeightedBoxGap, range_in, ranges_of);
}

}  // namespace

// The loop over every pair, run over the colour's cell list.
MixingPlan DeviseBestMixingPlan(uint32_t colour, const Palette& palette) {
    const SearchTable& table = PaletteTable<SearchTable, BuildSearchTable>(palette);
    const int r = Red(colour), g = Green(colour), b = Blue(colour);
    const double luma = luma_weighted::LumaQuotient(r, g, b);
    const CellList list = ListOf(table, r, g, b);
    double least_error = 1e99;
    uint32_t best = 0;
    int best_t = 32;
    for (const uint32_t* p = list.begin; p != list.end; ++p) {
        const PairScore score = ScorePair(table.pairs[*p], r, g, b, luma);
        if (score.error < least_error) {
            least_error = score.error;
            best = *p;
            best_t = score.t;
        }
    }
    return {{table.pairs[best].i, table.pairs[best].j}, best_t / 64.0};
}

const Strategy strategy = StrategyOf<MixingPlan, DeviseBestMixingPlan, PickMixColour, FillMixCells>();

}  // namespace analytic_ratio
