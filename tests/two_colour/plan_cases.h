// Table-driven checks of the two-colour plans a strategy devises.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "mixing_plan.h"
#include "palette.h"

struct PairCase {
    uint32_t colour;
    uint32_t first, second;
    double ratio;
};

// Every palette colour, each planned as itself alone at the given ratio.
inline std::vector<PairCase> PaletteCases(double ratio) {
    std::vector<PairCase> cases;
    for (uint32_t p = 0; p < 16; ++p) cases.push_back({pal[p], p, p, ratio});
    return cases;
}

inline void ExpectPlans(MixingPlan (*devise)(uint32_t, const Palette&),
                        const std::vector<PairCase>& cases,
                        const Palette& palette = DefaultPalette()) {
    for (const auto& c : cases) {
        const MixingPlan plan = devise(c.colour, palette);
        EXPECT_EQ(plan.colours[0], c.first) << std::hex << c.colour;
        EXPECT_EQ(plan.colours[1], c.second) << std::hex << c.colour;
        EXPECT_EQ(plan.ratio, c.ratio) << std::hex << c.colour;
    }
}
