// What the two pair-penalty searches share: each candidate's penalty, and
// the candidates that can win at all.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "distance_terms.h"
#include "mix_candidates.h"

struct PenalisedMixes {
    std::array<double, mix_candidate_count> penalty;  // by candidate number
    // Ascending candidate numbers, leaving out each candidate whose colour
    // an earlier one has with no greater penalty: its error, fl(distance +
    // penalty), is then no smaller, so it never replaces the earlier one.
    std::vector<uint16_t> distinct;
};

// penalty(i, j, k) is the penalty of pair (i, j) at ratio k/64.
PenalisedMixes PenaliseMixes(double (*penalty)(uint32_t i, uint32_t j, int k));

// An error is fl(distance + penalty), so the eight octants' distance
// ranges plus the penalty bound it (rounding keeps order).
inline void AddPenalty(double penalty, DistanceRange* ranges) {
    for (int o = 0; o < 8; ++o) ranges[o] = {ranges[o].least + penalty, ranges[o].greatest + penalty};
}
