// A plan of 16 palette colours built greedily, averaging the 8-bit channels.
#pragma once

#include <array>
#include <cstdint>

namespace greedy_plan {

// Sorted ascending by luma; an index occurs as often as its share of 16.
using Plan = std::array<uint32_t, 16>;

Plan DeviseBestMixingPlan(uint32_t colour);

}  // namespace greedy_plan
