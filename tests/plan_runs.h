// Expected plan lists written as runs of copies, as the plans are read.
#pragma once

#include <cstdint>
#include <vector>

struct Run {
    uint32_t index, copies;
};

inline std::vector<uint32_t> Expand(const std::vector<Run>& runs) {
    std::vector<uint32_t> plan;
    for (const Run& run : runs) plan.insert(plan.end(), run.copies, run.index);
    return plan;
}

struct PlanCase {
    uint32_t colour;
    std::vector<Run> runs;
};
