// The colour cube cut into cells of 8 x 8 x 8 source colours, each listing,
// in loop order, only the candidates of a search that can win somewhere in
// it. A search that runs its own loop over its colour's list, with the same
// doubles and the same strictly-less comparison, finds the plan of the full
// loop: a candidate is left out of a cell only where another one is
// strictly better at every colour of the cell, so it never wins there, and
// the first candidate of least error is always kept.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "distance_terms.h"

constexpr int kCellBits = 3;
constexpr int kCellSize = 1 << kCellBits;
constexpr int kCellsPerSide = 256 / kCellSize;

struct CellLists {
    std::vector<uint32_t> first;    // per cell where its list starts, then the end
    std::vector<uint16_t> entries;  // candidate numbers, ascending in each cell
};

inline uint32_t CellOf(int r, int g, int b) {
    return ((r >> kCellBits) * kCellsPerSide + (g >> kCellBits)) * kCellsPerSide +
           (b >> kCellBits);
}

// Splits a box into its octants and keeps for each the candidates of the
// box's list that can win there, down to the cell size. ranges_of(n,
// octants, ranges) gives candidate n's least and greatest error at any
// source colour of each octant.
template <class RangesOf>
void SplitCell(const ColourBox& box, int size, const std::vector<uint16_t>& list,
               const RangesOf& ranges_of, std::vector<std::vector<uint16_t>>* cells) {
    const int half = size / 2;
    ColourBox octants[8];
    SplitIntoOctants(box, half, octants);
    std::vector<DistanceRange> ranges(8 * list.size());
    // The least greatest error: in the octant some candidate does at least this well.
    double beatable[8] = {1e99, 1e99, 1e99, 1e99, 1e99, 1e99, 1e99, 1e99};
    for (size_t n = 0; n < list.size(); ++n) {
        ranges_of(list[n], octants, &ranges[8 * n]);
        for (int o = 0; o < 8; ++o) beatable[o] = std::min(beatable[o], ranges[8 * n + o].greatest);
    }
    for (int o = 0; o < 8; ++o) {
        std::vector<uint16_t> kept;
        for (size_t n = 0; n < list.size(); ++n) {
            if (!(ranges[8 * n + o].least > beatable[o])) kept.push_back(list[n]);
        }
        if (half == kCellSize) {
            (*cells)[CellOf(octants[o].lo[0], octants[o].lo[1], octants[o].lo[2])] =
                std::move(kept);
        } else {
            SplitCell(octants[o], half, kept, ranges_of, cells);
        }
    }
}

// Halving boxes from the whole cube down to the cells prunes each list from
// its parent's, so the work stays far below cells times candidates.
// `candidates` holds the candidate numbers in ascending loop order.
template <class RangesOf>
CellLists BuildCellLists(const std::vector<uint16_t>& candidates, const RangesOf& ranges_of) {
    std::vector<std::vector<uint16_t>> cells(kCellsPerSide * kCellsPerSide * kCellsPerSide);
    SplitCell(CubeAt(0, 0, 0, 256), 256, candidates, ranges_of, &cells);
    CellLists lists;
    lists.first.reserve(cells.size() + 1);
    for (const std::vector<uint16_t>& cell : cells) {
        lists.first.push_back(static_cast<uint32_t>(lists.entries.size()));
        lists.entries.insert(lists.entries.end(), cell.begin(), cell.end());
    }
    lists.first.push_back(static_cast<uint32_t>(lists.entries.size()));
    return lists;
}
