#include "mix_search.h"

#include "cell_lists.h"
#include "penalised_mixes.h"

namespace mix_search {

// The search below returns exactly the plan of the loop over all N + 64 N(N
// - 1)/2 candidates while scoring some sixty of them (with 16 colours). The
// colour cube is cut into cells of 8 x 8 x 8 colours; each cell lists, in
// loop order, only the candidates that can win somewhere in it, and the
// search runs the same loop over that list: same order, same doubles, same
// strictly-less comparison, so the first candidate of least error wins.
//
// Why a list may leave a candidate out: the error is (t[dr] + t[dg]) + t[db]
// with t the channel terms, t grows with |d| and rounded addition never
// decreases, so a candidate's error anywhere in a box is at least its error
// at the nearest channel distances from the box and at most that at the
// farthest. One whose least error in a box exceeds another's greatest error
// there loses, strictly, at every colour of the box.
namespace {

struct SearchTable {
    std::vector<MixCandidate> candidates;
    CellLists cells;
};

// The error is the distance alone, which may be 0.
double NoFloor(uint32_t) { return 0.0; }

SearchTable BuildSearchTable(const Palette& palette) {
    // A later candidate of the same colour scores the same and never
    // replaces the first under a strictly-less comparison.
    PenalisedMixes mixes = PenaliseMixes(palette, nullptr);
    SearchTable table = {std::move(mixes.candidates), {}};
    table.cells.file = FileCandidates(
        {}, mixes.distinct, [&](uint32_t n) { return ColourOf(table.candidates[n]); }, NoFloor);
    return table;
}

CellList ListOf(const SearchTable& table, int r, int g, int b) {
    auto range_in = [&](uint32_t n, const ColourBox& box, double) {
        const MixCandidate& c = table.candidates[n];
        return PlainDistanceRange(box, c.r, c.g, c.b);
    };
    auto ranges_of = [&](uint32_t n, const ColourBox(&octants)[8], const double*,
                         DistanceRange* ranges) {
        const MixCandidate& c = table.candidates[n];
        PlainOctantRanges(octants, c.r, c.g, c.b, ranges);
    };
    return ListAt(table.cells, r, g, b, NoFloor, PlainBoxGap, range_in, ranges_of);
}

}  // namespace

MixingPlan DeviseBestMixingPlan(uint32_t colour, const Palette& palette) {
    const SearchTable& table = PaletteTable<SearchTable, BuildSearchTable>(palette);
    const int r = Red(colour), g = Green(colour), b = Blue(colour);
    const CellList list = ListOf(table, r, g, b);
    double least_error = 1e99;
    uint32_t best = 0;
    for (const uint32_t* n = list.begin; n != list.end; ++n) {
        const MixCandidate& c = table.candidates[*n];
        const double error = PlainDistance(r, g, b, c.r, c.g, c.b);
        if (error < least_error) {
            least_error = error;
            best = *n;
        }
    }
    return PlanOf(table.candidates[best]);
}

const Strategy strategy = StrategyOf<MixingPlan, DeviseBestMixingPlan, PickMixColour, FillMixCells>();

}  // namespace mix_search
