#include "pair_penalty.h"

#include "cell_lists.h"
#include "penalised_mixes.h"

namespace pair_penalty {

using plain_rgb::ColorCompare;

// A blend of far-apart colours shows as visible grain, so it has to come
// clearly nearer than a blend of close colours to win. The penalty is the
// same at every ratio of the pair.
double EvaluateMixingError(int r, int g, int b, int r0, int g0, int b0, int r1, int g1, int b1,
                           int r2, int g2, int b2, double) {
    return ColorCompare(r, g, b, r0, g0, b0) + ColorCompare(r1, g1, b1, r2, g2, b2) * 0.1;
}

double PairPenalty(const Palette& palette, uint32_t i, uint32_t j, int) {
    const uint32_t c1 = palette.colours[i], c2 = palette.colours[j];
    return ColorCompare(Red(c1), Green(c1), Blue(c1), Red(c2), Green(c2), Blue(c2)) * 0.1;
}

namespace {

struct SearchTable {
    PenalisedMixes mixes;
    CellLists cells;
};

SearchTable BuildSearchTable(const Palette& palette) {
    SearchTable table = {PenaliseMixes(palette, PairPenalty), {}};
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
        const DistanceRange d = PlainDistanceRange(box, c.r, c.g, c.b);
        return DistanceRange{d.least + penalty, d.greatest + penalty};
    };
    auto ranges_of = [&](uint32_t n, const ColourBox(&octants)[8], const double* bounds,
                         DistanceRange* ranges) {
        const MixCandidate& c = mixes.candidates[n];
        if (AbovePenalty(mixes.penalty[n], bounds, ranges)) return;
        PlainOctantRanges(octants, c.r, c.g, c.b, ranges);
        AddPenalty(mixes.penalty[n], ranges);
    };
    auto floor_of = [&](uint32_t n) { return mixes.penalty[n]; };
    return ListAt(table.cells, r, g, b, floor_of, PlainBoxGap, range_in, ranges_of);
}

}  // namespace

// The loop over every candidate scored with EvaluateMixingError, run over
// the colour's cell list: the error is fl(ColorCompare + penalty) from the
// same terms and penalty.
MixingPlan DeviseBestMixingPlan(uint32_t colour, const Palette& palette) {
    const SearchTable& table = PaletteTable<SearchTable, BuildSearchTable>(palette);
    const PenalisedMixes& mixes = table.mixes;
    const int r = Red(colour), g = Green(colour), b = Blue(colour);
    const CellList list = ListOf(table, r, g, b);
    double least_error = 1e99;
    uint32_t best = 0;
    for (const uint32_t* n = list.begin; n != list.end; ++n) {
        const MixCandidate& c = mixes.candidates[*n];
        const double error = PlainDistance(r, g, b, c.r, c.g, c.b) + mixes.penalty[*n];
        if (error < least_error) {
            least_error = error;
            best = *n;
        }
    }
    return PlanOf(mixes.candidates[best]);
}

const Strategy strategy = StrategyOf<MixingPlan, DeviseBestMixingPlan, PickMixColour, FillMixCells>();

}  // namespace pair_penalty
