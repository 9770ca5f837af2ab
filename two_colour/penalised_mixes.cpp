#include "penalised_mixes.h"

#include <unordered_map>

PenalisedMixes PenaliseMixes(double (*penalty)(uint32_t i, uint32_t j, int k)) {
    PenalisedMixes mixes;
    std::unordered_map<uint32_t, double> least_penalty;  // of each colour met so far
    for (int n = 0; n < mix_candidate_count; ++n) {
        const MixCandidate& c = mix_candidates[n];
        const double p = penalty(c.first, c.second, c.step);
        mixes.penalty[n] = p;
        const uint32_t colour = uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
        const auto seen = least_penalty.find(colour);
        if (seen != least_penalty.end() && seen->second <= p) continue;
        least_penalty[colour] = p;
        mixes.distinct.push_back(static_cast<uint16_t>(n));
    }
    return mixes;
}
