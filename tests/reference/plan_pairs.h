// Each sped-up plan strategy beside its straightforward reference. One entry
// per program and search kernel (plan_pairs.cpp) puts it under the equivalence test on sample
// colours, the all-colours check (scripts/check_all_colours.sh) and the plan
// benchmark (bench/plan_benchmark.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "mixing_plan.h"
#include "palette.h"

struct PlanPair {
    const char* program;                                        // see PlanPairs for the names
    bool (*same_plan)(uint32_t colour, const Palette& palette);  // both plans agree to the bit
    std::string (*describe)(uint32_t colour, const Palette& palette);  // both plans, for a report
    // Each plan folded into a number, so that a benchmark must compute it.
    uint64_t (*fast)(uint32_t colour, const Palette& palette);
    uint64_t (*reference)(uint32_t colour, const Palette& palette);
};

// Every registered pair, in program order. A program with two search kernels
// has its entry with the widest one this CPU runs and, where that is not the
// portable kernel, "PROGRAM/portable" with the portable one.
const std::vector<PlanPair>& PlanPairs();

// Null when the program has no registered pair.
const PlanPair* FindPlanPair(const std::string& program);


// Equality, fold and description of each kind of plan. A plan kept in a
// container (std::array or std::vector of palette indices) is covered by the
// templates; a new plan record adds its own three overloads here.
inline bool SamePlan(const MixingPlan& a, const MixingPlan& b) {
    return std::equal(std::begin(a.colours), std::end(a.colours), std::begin(b.colours)) &&
           std::memcmp(&a.ratio, &b.ratio, sizeof a.ratio) == 0;
}
uint64_t FoldPlan(const MixingPlan& plan);
std::string DescribePlan(const MixingPlan& plan);

// A single palette index.
inline bool SamePlan(uint32_t a, uint32_t b) { return a == b; }
inline uint64_t FoldPlan(uint32_t index) { return index; }
inline std::string DescribePlan(uint32_t index) { return std::to_string(index); }

template <class List>
bool SamePlan(const List& a, const List& b) {
    return a == b;
}
template <class List>
uint64_t FoldPlan(const List& list) {
    uint64_t fold = list.size();
    for (auto index : list) fold = fold * 31 + index;
    return fold;
}
template <class List>
std::string DescribePlan(const List& list) {
    std::string text = "{";
    for (auto index : list) text += (text.size() > 1 ? ", " : "") + std::to_string(index);
    return text + "}";
}

// A plan search called with the palette, or with none where it still
// knows only the fixed one.
template <auto Devise>
auto PlanFor(uint32_t colour, const Palette& palette) {
    if constexpr (std::is_invocable_v<decltype(Devise), uint32_t, const Palette&>) {
        return Devise(colour, palette);
    } else {
        (void)palette;
        return Devise(colour);
    }
}

// The entry for a program whose fast DeviseBestMixingPlan is Fast and whose
// straightforward one is Reference, both (colour, palette) -> plan (wrap a
// second argument such as the plan length in a one-line function).
template <auto Fast, auto Reference>
PlanPair MakePlanPair(const char* program) {
    return {program,
            [](uint32_t colour, const Palette& palette) {
                return SamePlan(PlanFor<Fast>(colour, palette), PlanFor<Reference>(colour, palette));
            },
            [](uint32_t colour, const Palette& palette) {
                return "fast " + DescribePlan(PlanFor<Fast>(colour, palette)) + ", reference " +
                       DescribePlan(PlanFor<Reference>(colour, palette));
            },
            [](uint32_t colour, const Palette& palette) { return FoldPlan(PlanFor<Fast>(colour, palette)); },
            [](uint32_t colour, const Palette& palette) {
                return FoldPlan(PlanFor<Reference>(colour, palette));
            }};
}
