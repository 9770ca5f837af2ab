#include "weighted_pair_penalty.h"

#include "cell_lists.h"
#include "penalised_mixes.h"

namespace weighted_pair_penalty {

using luma_weighted::ColorCompare;

double EvaluateMixingError(int r, int g, int b, int r0, int g0, int b0, int r1, int g1, int b1,
                           int r2, int g2, int b2, double ratio) {
    double mix_distance = ColorCompare(r, g, b, r0, g0, b0);
    double pair_distance = ColorCompare(r1, g1, b1, r2, g2, b2);
    return mix_distance + RatioWeightedPenalty(pair_distance, ratio);
}

double PairPenalty(const Palette& palette, uint32_t i, uint32_t j, int k) {
    const uint32_t c1 = palette.colours[i], c2 = palette.colours[j];
    return RatioWeightedPenalty(
        ColorCompare(Red(c1), Green(c1), Blue(c1), Red(c2), Green(c2), Blue(c2)), k / 64.0);
}

namespace {

struct SearchTable {
    PenalisedMixes mixes;
    std::vector<double> luma;  // each candidate colour's LumaQuotient
    CellLists cells;
};

SearchTable BuildSearchTable(const Palette& palette) {
    SearchTable table = {PenaliseMixes(palette, PairPenalty), {}, {}};
    table.luma.reserve(table.mixes.candidates.size());
    for (const MixCandidate& c : table.mixes.candidates)
        table.luma.push_back(luma_weighted::LumaQuotient(c.r, c.g, c.b));
    const PenalisedMixes& mixes = table.mixes;
    table.cells.file = FileCandidates(
        {}, mixes.distinct, [&](uint32_t n) { return ColourOf(mixes.candidates[n]); },
        [&](uint32_t n) { return mixes.penalty[n]; });
    return table;
}

CellList ListOf(const SearchTable& table, int r, int g, int b) {
    const PenalisedMixes& mixes = table.mixes;
    auto range_in = [&](uint32_t n, const ColourBox& box, double bound) {
        const double penalty = mixes.penalty[n];
        if (penalty > bound) return DistanceRange{penalty, 1e99};
        const MixCandidate& c = mixes.candidates[n];
        const DistanceRange d = WeightedDistanceRange(box, c.r, c.g, c.b, table.luma[n]);
        return DistanceRange{d.least + penalty, d.greatest + penalty};
    };
    auto ranges_of = [&](uint32_t n, const ColourBox(&octants)[8], const double* bounds,
                         DistanceRange* ranges) {
        const MixCandidate& c = mixes.candidates[n];
        if (AbovePenalty(mixes.penalty[n], bounds, ranges)) return;
        WeightedOctantRanges(octants, c.r, c.g, c.b, table.luma[n], ranges);
        AddPenalty(mixes.penalty[n], ranges);
    };
    auto floor_of = [&](uint32_t n) { return mixes.penalty[n]; };
    return ListAt(table.cells, r, g, b, floor_of, WeightedBoxGap, range_in, ranges_of);
}

}  // namespace

// The loop over every candidate scored with EvaluateMixingError, run over
// the colour's cell list: the error is fl(ColorCompare + penalty) from the
// same terms, quotients and penalty.
MixingPlan DeviseBestMixingPlan(uint32_t colour, const Palette& palette) {
    const SearchTable& table = PaletteTable<SearchTable, BuildSearchTable>(palette);
    const PenalisedMixes& mixes = table.mixes;
    const int r = Red(colour), g = Green(colour), b = Blue(colour);
    const double luma = luma_weighted::LumaQuotient(r, g, b);
    const CellList list = ListOf(table, r, g, b);
    double least_error = 1e99;
    uint32_t best = 0;
    for (const uint32_t* n = list.begin; n != list.end; ++n) {
        const MixCandidate& c = mixes.candidates[*n];
        const double error =
            WeightedDistance(r, g, b, luma, c.r, c.g, c.b, table.luma[*n]) + mixes.penalty[*n];
        if (error < least_error) {
            least_error = error;
            best = *n;
        }
    }
    return PlanOf(mixes.candidates[best]);
}

const Strategy strategy = StrategyOf<MixingPlan, DeviseBestMixingPlan, PickMixColour, FillMixCells>();

}  // namespace weighted_pair_penalty
