// The one search over every mix, of which 1a, 1ba and 1bb differ only in
// their distance and penalty: a palette's candidates, each candidate's
// penalty, the candidates that can win at all, and the search itself.
#pragma once

#include <cstdint>
#include <vector>

#include "cell_lists.h"
#include "distance_terms.h"
#include "mix_candidates.h"
#include "palette.h"

struct PenalisedMixes {
    std::vector<MixCandidate> candidates;  // MakeMixCandidates(palette)
    std::vector<double> penalty;           // by candidate number; empty without a penalty
    // Ascending candidate numbers, leaving out each candidate whose colour
    // an earlier one has with no greater penalty: its error, fl(distance +
    // penalty), is then no smaller, so it never replaces the earlier one.
    std::vector<uint32_t> distinct;
};

// penalty(palette, i, j, k) is the penalty of pair (i, j) at ratio k/64;
// null where the error is the distance alone.
PenalisedMixes PenaliseMixes(const Palette& palette,
                             double (*penalty)(const Palette& palette, uint32_t i, uint32_t j, int k));

inline uint32_t ColourOf(const MixCandidate& c) {
    return uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
}

// An error is fl(distance + penalty), so the eight octants' distance
// ranges plus the penalty bound it (rounding keeps order).
inline void AddPenalty(double penalty, DistanceRange* ranges) {
    for (int o = 0; o < 8; ++o) ranges[o] = {ranges[o].least + penalty, ranges[o].greatest + penalty};
}

// No error is below the penalty: where the penalty exceeds every octant's
// bound it stands for each octant's least, with no greatest, and the cell
// lists leave the candidate out. True then.
inline bool AbovePenalty(double penalty, const double* bounds, DistanceRange* ranges) {
    for (int o = 0; o < 8; ++o) {
        if (!(penalty > bounds[o])) return false;
    }
    for (int o = 0; o < 8; ++o) ranges[o] = {penalty, 1e99};
    return true;
}

// The distances the search below takes: plain RGB (1a, 1ba) and luma
// weighted (1bb), each summed from the channel terms, with the bounds the
// cell lists need. The weighted one reads each colour's luma quotient.
struct PlainRgbDistance {
    static constexpr bool kReadsLuma = false;
    static double Luma(int, int, int) { return 0.0; }
    static double Of(int r, int g, int b, double, int r0, int g0, int b0, double) {
        return PlainDistance(r, g, b, r0, g0, b0);
    }
    static DistanceRange In(const ColourBox& box, int r0, int g0, int b0, double) {
        return PlainDistanceRange(box, r0, g0, b0);
    }
    static void InOctants(const ColourBox (&octants)[8], int r0, int g0, int b0, double, DistanceRange* ranges) {
        PlainOctantRanges(octants, r0, g0, b0, ranges);
    }
    static double Gap(const ColourBox& a, const ColourBox& b) { return PlainBoxGap(a, b); }
};

struct LumaWeightedDistance {
    static constexpr bool kReadsLuma = true;
    static double Luma(int r, int g, int b) { return luma_weighted::LumaQuotient(r, g, b); }
    static double Of(int r, int g, int b, double luma, int r0, int g0, int b0, double luma0) {
        return WeightedDistance(r, g, b, luma, r0, g0, b0, luma0);
    }
    static DistanceRange In(const ColourBox& box, int r0, int g0, int b0, double luma0) {
        return WeightedDistanceRange(box, r0, g0, b0, luma0);
    }
    static void InOctants(const ColourBox (&octants)[8], int r0, int g0, int b0, double luma0,
                          DistanceRange* ranges) {
        WeightedOctantRanges(octants, r0, g0, b0, luma0, ranges);
    }
    static double Gap(const ColourBox& a, const ColourBox& b) { return WeightedBoxGap(a, b); }
};

// The search of 1a, 1ba and 1bb: of every single colour and every pair at
// every ratio k/64, the first mix of least error, fl(distance + penalty)
// (the distance alone without a penalty), found by running the full loop
// over the colour's cell list. The search returns exactly that loop's plan
// while scoring some sixty candidates (with 16 colours).
//
// Why a list may leave a candidate out: the distance is a rounded sum of
// channel terms (and a luma term) that each grow with the channel's
// distance, and rounded addition never decreases, so a candidate's error
// anywhere in a box is at least its error at the nearest distances from the
// box and at most that at the farthest. One whose least error in a box
// exceeds another's greatest error there loses, strictly, at every colour of
// the box.
template <class Distance, double (*Penalty)(const Palette&, uint32_t, uint32_t, int)>
struct PenalisedSearch {
    struct Table {
        PenalisedMixes mixes;
        std::vector<double> luma;  // each candidate colour's, where the distance reads it
        CellLists cells;

        friend size_t TableBytes(const Table& t) {
            return VectorBytes(t.mixes.candidates) + VectorBytes(t.mixes.penalty) + VectorBytes(t.mixes.distinct) +
                   VectorBytes(t.luma) + TableBytes(t.cells);
        }
    };

    static double PenaltyOf(const Table& table, uint32_t n) {
        if constexpr (Penalty == nullptr) {
            (void)table, (void)n;
            return 0.0;
        } else {
            return table.mixes.penalty[n];
        }
    }

    static double LumaOf(const Table& table, uint32_t n) {
        if constexpr (Distance::kReadsLuma) {
            return table.luma[n];
        } else {
            (void)table, (void)n;
            return 0.0;
        }
    }

    static Table Build(const Palette& palette) {
        // A later candidate of the same colour and no smaller penalty scores
        // no better and never replaces the first under a strictly-less
        // comparison.
        Table table = {PenaliseMixes(palette, Penalty), {}, {}};
        if constexpr (Distance::kReadsLuma) {
            table.luma.reserve(table.mixes.candidates.size());
            for (const MixCandidate& c : table.mixes.candidates) table.luma.push_back(Distance::Luma(c.r, c.g, c.b));
        }
        table.cells.file = FileCandidates(
            {}, table.mixes.distinct, [&](uint32_t n) { return ColourOf(table.mixes.candidates[n]); },
            [&](uint32_t n) { return PenaltyOf(table, n); });
        return table;
    }

    static CellList ListOf(const Table& table, int r, int g, int b) {
        const std::vector<MixCandidate>& candidates = table.mixes.candidates;
        auto range_in = [&](uint32_t n, const ColourBox& box, double bound) {
            const double penalty = PenaltyOf(table, n);
            if (penalty > bound) return DistanceRange{penalty, 1e99};
            const MixCandidate& c = candidates[n];
            const DistanceRange d = Distance::In(box, c.r, c.g, c.b, LumaOf(table, n));
            if constexpr (Penalty == nullptr) return d;
            return DistanceRange{d.least + penalty, d.greatest + penalty};
        };
        auto ranges_of = [&](uint32_t n, const ColourBox(&octants)[8], const double* bounds,
                             DistanceRange* ranges) {
            const MixCandidate& c = candidates[n];
            if constexpr (Penalty != nullptr) {
                if (AbovePenalty(PenaltyOf(table, n), bounds, ranges)) return;
            }
            Distance::InOctants(octants, c.r, c.g, c.b, LumaOf(table, n), ranges);
            if constexpr (Penalty != nullptr) AddPenalty(PenaltyOf(table, n), ranges);
        };
        auto floor_of = [&](uint32_t n) { return PenaltyOf(table, n); };
        return ListAt(table.cells, r, g, b, floor_of, Distance::Gap, range_in, ranges_of);
    }

    static MixingPlan Devise(uint32_t colour, const Palette& palette) {
        const Table& table = PaletteTable<Table, Build>(palette);
        const std::vector<MixCandidate>& candidates = table.mixes.candidates;
        const int r = Red(colour), g = Green(colour), b = Blue(colour);
        const double luma = Distance::Luma(r, g, b);
        const CellList list = ListOf(table, r, g, b);
        double least_error = 1e99;
        uint32_t best = 0;
        for (const uint32_t* n = list.begin; n != list.end; ++n) {
            const MixCandidate& c = candidates[*n];
            double error = Distance::Of(r, g, b, luma, c.r, c.g, c.b, LumaOf(table, *n));
            if constexpr (Penalty != nullptr) error = error + table.mixes.penalty[*n];
            if (error < least_error) {
                least_error = error;
                best = *n;
            }
        }
        return PlanOf(candidates[best]);
    }
};
