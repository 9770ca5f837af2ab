// Every candidate of the two-colour search, in the order SearchEveryMix meets
// them, with its mixed colour: a compile-time table for fast searches that
// must keep that order's tie-break.
#pragma once

#include <array>
#include <cstdint>

#include "mixing_plan.h"

struct MixCandidate {
    uint8_t first, second, step;  // palette indices i <= j, ratio step/64
    uint8_t r, g, b;              // MixChannel of the pair at that step
};

// 16 single colours and 120 pairs at 64 steps each.
constexpr int mix_candidate_count = 16 + 120 * 64;

constexpr std::array<MixCandidate, mix_candidate_count> MakeMixCandidates() {
    std::array<MixCandidate, mix_candidate_count> candidates = {};
    int n = 0;
    for (int i = 0; i < 16; ++i) {
        for (int j = i; j < 16; ++j) {
            for (int k = 0; k < (i == j ? 1 : 64); ++k) {
                candidates[n++] = {
                    static_cast<uint8_t>(i),
                    static_cast<uint8_t>(j),
                    static_cast<uint8_t>(k),
                    static_cast<uint8_t>(MixChannel(Red(pal[i]), Red(pal[j]), k)),
                    static_cast<uint8_t>(MixChannel(Green(pal[i]), Green(pal[j]), k)),
                    static_cast<uint8_t>(MixChannel(Blue(pal[i]), Blue(pal[j]), k))};
            }
        }
    }
    return candidates;
}

inline constexpr std::array<MixCandidate, mix_candidate_count> mix_candidates = MakeMixCandidates();

// The plan that the search records for a candidate.
constexpr MixingPlan PlanOf(const MixCandidate& c) {
    return {{c.first, c.second}, c.step / 64.0};
}
