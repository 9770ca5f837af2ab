#include "tile_patterns.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <vector>

#include "analytic_ratio.h"
#include "cell_lists.h"

namespace tile_patterns {

using analytic_ratio::PairEntry;
using luma_weighted::ColorCompare;
using luma_weighted::LumaQuotient;

// The tile's average colour and the midpoint of its pair. Channels are
// 0..255, so the shifts are exact floor divisions.
static int TileChannel(int ci, int cj, int ck) { return (ci + cj + 2 * ck) >> 2; }
static int Midpoint(int ci, int cj) { return (ci + cj) >> 1; }

// A tile pays, like a mix, for the spread of its colours: a small share of
// how far apart i and j are, and the same share of how far k lies from their
// midpoint.
double EvaluateTileError(int r, int g, int b, const Palette& palette, uint32_t i, uint32_t j,
                         uint32_t k) {
    const uint32_t ci = palette.colours[i], cj = palette.colours[j], ck = palette.colours[k];
    const int r0 = TileChannel(Red(ci), Red(cj), Red(ck));
    const int g0 = TileChannel(Green(ci), Green(cj), Green(ck));
    const int b0 = TileChannel(Blue(ci), Blue(cj), Blue(ck));
    const double pair_part =
        ColorCompare(Red(ci), Green(ci), Blue(ci), Red(cj), Green(cj), Blue(cj)) * 0.025;
    const double third_part =
        ColorCompare(Midpoint(Red(ci), Red(cj)), Midpoint(Green(ci), Green(cj)),
                     Midpoint(Blue(ci), Blue(cj)), Red(ck), Green(ck), Blue(ck)) * 0.025;
    return (ColorCompare(r, g, b, r0, g0, b0) + pair_part) + third_part;
}

namespace {

// Candidates are numbered pair << 8 | slot, which ascends in the loop order:
// slot 0 is the pair's mix, slots 1..N-2 its tiles in ascending k. With 256
// colours that is 32,896 mixes and 8,290,560 tiles, too many to keep a
// record each, so a tile is worked out from its three colours when scored.
constexpr int kSlotBits = 8;

// What the tiles of a pair share: the midpoint of its two colours with its
// luma quotient, and the pair part of the error.
struct TilePair {
    int r, g, b;
    double luma;
    double pair_part;
};

struct SearchTable {
    std::vector<PairEntry> pairs;
    std::vector<TilePair> tile_pairs;  // by pair
    std::vector<uint32_t> colours;     // the palette's
    std::vector<double> luma;          // LumaQuotient of each palette colour
    CellLists cells;
};

size_t TableBytes(const SearchTable& t) {
    return VectorBytes(t.pairs) + VectorBytes(t.tile_pairs) + VectorBytes(t.colours) + VectorBytes(t.luma) +
           TableBytes(t.cells);
}

// A tile's colour and its two constant parts: its error is
// fl(fl(distance + pair part) + third part), EvaluateTileError's sum, with
// the third part's ColorCompare summed from the distance terms.
struct Tile {
    int r, g, b;
    double luma;  // LumaQuotient of the tile's colour
    double pair_part, third_part;
    uint32_t k;
};

Tile TileOf(const SearchTable& table, uint32_t p, uint32_t slot) {
    const PairEntry& e = table.pairs[p];
    // The slot-th colour other than i < j.
    uint32_t k = slot - 1;
    if (k >= e.i) ++k;
    if (k >= e.j) ++k;
    const uint32_t ck = table.colours[k];
    const TilePair& m = table.tile_pairs[p];
    Tile t;
    t.r = TileChannel(e.r1, e.r2, Red(ck));
    t.g = TileChannel(e.g1, e.g2, Green(ck));
    t.b = TileChannel(e.b1, e.b2, Blue(ck));
    t.luma = LumaQuotient(t.r, t.g, t.b);
    t.pair_part = m.pair_part;
    t.third_part = luma_weighted::DistanceFromParts(m.luma, table.luma[k], m.r - Red(ck),
                                                    m.g - Green(ck), m.b - Blue(ck)) * 0.025;
    t.k = k;
    return t;
}

// No error falls below a mix's least penalty, nor below a tile's two parts
// added as its error adds them.
double Floor(const SearchTable& table, uint32_t n) {
    const uint32_t p = n >> kSlotBits, slot = n & ((1u << kSlotBits) - 1);
    if (slot == 0) return table.pairs[p].least_penalty;
    const Tile t = TileOf(table, p, slot);
    return t.pair_part + t.third_part;
}

uint32_t TileColour(const Tile& t) { return uint32_t(t.r) << 16 | uint32_t(t.g) << 8 | uint32_t(t.b); }

Tile TileNumbered(const SearchTable& table, uint32_t n) {
    return TileOf(table, n >> kSlotBits, n & ((1u << kSlotBits) - 1));
}

// A tile whose colour an earlier tile shows with parts no greater has no
// smaller error at any source (rounding keeps order), so it never replaces
// that one: only the others are filed. Of the 8.3 million tiles of 256
// evenly spaced greys, 1.1 million are left.
std::vector<uint32_t> UndominatedTiles(const SearchTable& table, const std::vector<uint32_t>& tiles) {
    std::vector<uint64_t> by_colour(tiles.size());
    for (size_t e = 0; e < tiles.size(); ++e)
        by_colour[e] = uint64_t{TileColour(TileNumbered(table, tiles[e]))} << 32 | tiles[e];
    std::sort(by_colour.begin(), by_colour.end());
    std::vector<uint32_t> kept;
    // The earlier tiles of the colour that no other earlier one dominates:
    // pair part to third part, the third parts falling as the pair parts rise.
    std::map<double, double> front;
    for (size_t s = 0; s < by_colour.size(); ++s) {
        if (s == 0 || by_colour[s] >> 32 != by_colour[s - 1] >> 32) front.clear();
        const uint32_t n = static_cast<uint32_t>(by_colour[s]);
        const Tile t = TileNumbered(table, n);
        const auto above = front.upper_bound(t.pair_part);
        if (above != front.begin() && std::prev(above)->second <= t.third_part) continue;
        for (auto at = front.lower_bound(t.pair_part); at != front.end() && at->second >= t.third_part;)
            at = front.erase(at);
        front[t.pair_part] = t.third_part;
        kept.push_back(n);
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

SearchTable BuildSearchTable(const Palette& palette) {
    SearchTable table;
    table.pairs = analytic_ratio::MakePairs(palette);
    table.colours = palette.colours;
    for (uint32_t c : palette.colours) table.luma.push_back(LumaQuotient(Red(c), Green(c), Blue(c)));
    const uint32_t thirds = static_cast<uint32_t>(palette.size()) - 2;
    std::vector<uint32_t> mixes, tiles;
    for (uint32_t p = 0; p < table.pairs.size(); ++p) {
        const PairEntry& e = table.pairs[p];
        const int r = Midpoint(e.r1, e.r2), g = Midpoint(e.g1, e.g2), b = Midpoint(e.b1, e.b2);
        table.tile_pairs.push_back({r, g, b, LumaQuotient(r, g, b), e.pair_distance * 0.025});
        mixes.push_back(p << kSlotBits);
        for (uint32_t slot = 1; slot <= thirds && e.i != e.j; ++slot)
            tiles.push_back(p << kSlotBits | slot);
    }
    // A mix follows the source along its pair, so every unit looks at every
    // mix; a tile has one colour.
    table.cells.file = FileCandidates(
        std::move(mixes), UndominatedTiles(table, tiles),
        [&](uint32_t n) { return TileColour(TileNumbered(table, n)); },
        [&](uint32_t n) { return Floor(table, n); });
    return table;
}

// The tile's error is its distance plus two constant parts, so the
// distance's range plus the parts, added in the same order, bounds it.
DistanceRange WithParts(const DistanceRange& d, const Tile& t) {
    return {(d.least + t.pair_part) + t.third_part, (d.greatest + t.pair_part) + t.third_part};
}

CellList ListOf(const SearchTable& table, int r, int g, int b) {
    // No tile's error is below its pair part.
    auto range_in = [&](uint32_t n, const ColourBox& box, double bound) {
        const uint32_t p = n >> kSlotBits, slot = n & ((1u << kSlotBits) - 1);
        if (slot == 0) return analytic_ratio::PairErrorRange(table.pairs[p], box, bound);
        const double pair_part = table.tile_pairs[p].pair_part;
        if (pair_part > bound) return DistanceRange{pair_part, 1e99};
        const Tile t = TileOf(table, p, slot);
        return WithParts(WeightedDistanceRange(box, t.r, t.g, t.b, t.luma), t);
    };
    auto ranges_of = [&](uint32_t n, const ColourBox(&octants)[8], const double* bounds,
                         DistanceRange* ranges) {
        const uint32_t p = n >> kSlotBits, slot = n & ((1u << kSlotBits) - 1);
        if (slot == 0) {
            for (int o = 0; o < 8; ++o)
                ranges[o] = analytic_ratio::PairErrorRange(table.pairs[p], octants[o], bounds[o]);
            return;
        }
        const Tile t = TileOf(table, p, slot);
        WeightedOctantRanges(octants, t.r, t.g, t.b, t.luma, ranges);
        for (int o = 0; o < 8; ++o) ranges[o] = WithParts(ranges[o], t);
    };
    auto floor_of = [&](uint32_t n) { return Floor(table, n); };
    return ListAt(table.cells, r, g, b, floor_of, WeightedBoxGap, range_in, ranges_of);
}

}  // namespace

// The loop over every mix and tile, run over the colour's cell list; a mix
// is scored as MixPair scores it, a tile as EvaluateTileError, from the
// same terms, quotients and parts in the same order.
MixingPlan DeviseBestMixingPlan(uint32_t colour, const Palette& palette) {
    const SearchTable& table = PaletteTable<SearchTable, BuildSearchTable>(palette);
    const int r = Red(colour), g = Green(colour), b = Blue(colour);
    const double luma = LumaQuotient(r, g, b);
    const CellList list = ListOf(table, r, g, b);
    double least_error = 1e99;
    MixingPlan plan = {{0, 0, 0, 0}, 0.5};
    for (const uint32_t* n = list.begin; n != list.end; ++n) {
        const uint32_t p = *n >> kSlotBits, slot = *n & ((1u << kSlotBits) - 1);
        const PairEntry& e = table.pairs[p];
        if (slot == 0) {
            const analytic_ratio::PairScore score = analytic_ratio::ScorePair(e, r, g, b, luma);
            if (score.error < least_error) {
                least_error = score.error;
                plan = {{e.i, e.j}, score.t / 64.0};
            }
            continue;
        }
        const Tile t = TileOf(table, p, slot);
        const double error =
            (WeightedDistance(r, g, b, luma, t.r, t.g, t.b, t.luma) + t.pair_part) + t.third_part;
        if (error < least_error) {
            least_error = error;
            plan = {{t.k, e.i, e.j, t.k}, kTileRatio};
        }
    }
    return plan;
}

uint32_t SelectTileOrMixColour(const MixingPlan& plan, double threshold, unsigned x, unsigned y) {
    if (plan.ratio == kTileRatio) return plan.colours[(y & 1) * 2 + (x & 1)];
    return SelectMixColour(plan, threshold);
}

static unsigned Pick(const MixingPlan& plan, unsigned x, unsigned y) {
    return SelectTileOrMixColour(plan, ThresholdFraction(x, y), x, y);
}

static void Fill(const MixingPlan& plan, uint8_t cells[64]) {
    if (plan.ratio != kTileRatio) return FillMixCells(plan, cells);
    for (unsigned cell = 0; cell < 64; ++cell) cells[cell] = static_cast<uint8_t>(plan.colours[(cell / 8 % 2) * 2 + cell % 2]);
}

const Strategy strategy = StrategyOf<MixingPlan, DeviseBestMixingPlan, Pick, Fill>();

}  // namespace tile_patterns
