// Every strategy, once: what the programs' help, the C interface, the folder
// tool, the benchmarks, the manual pages, Python and the page call it and
// say of it. The row's place is its number in the C interface.
//
// A plain table without the strategy records, so that a program links only
// its own strategy; the library pairs each row with its record, and CMake
// reads the rows to make each program's main and the library's pairing of
// rows and records (so keep one string per field, each row's strings in this
// order, and no quote inside a string).
#pragma once

#include <cstring>

struct StrategyInfo {
    const char* label;    // the short name: dither_folder 1a, strategy="1a"
    const char* program;  // the converter that runs it
    const char* source;   // its file and namespace, NAME.h with NAME::strategy
    const char* summary;  // what --help, Python and the page say its plan is
    const char* manual;   // the rest of its manual page's NAME line
    // Whether a pixel's place in the threshold matrix picks its colour among
    // its plan's; false for a strategy whose output is its colour's alone.
    bool positional;
};

inline constexpr StrategyInfo kStrategyRegistry[] = {
    {"1a", "kestrel_ordered_dither_1a", "mix_search",
     "every pair of palette colours at every ratio k/64, by RGB distance",
     "dither an image by mixing every pair of palette colours at every ratio", true},
    {"1ba", "kestrel_ordered_dither_1ba", "pair_penalty",
     "the search of 1a, with a penalty on pairs of far-apart colours",
     "dither an image by mixing pairs of colours, far-apart pairs penalised", true},
    {"1bb", "kestrel_ordered_dither_1bb", "weighted_pair_penalty",
     "each pair and ratio by luma-weighted distance, with a pair penalty",
     "dither an image by mixing pairs of colours by luma-weighted distance", true},
    {"1c", "kestrel_ordered_dither_1c", "analytic_ratio",
     "every pair at the one ratio found by projecting the colour onto it",
     "dither an image by mixing each pair of colours at a projected ratio", true},
    {"1d", "kestrel_ordered_dither_1d", "tile_patterns",
     "the pairs of 1c and three-colour 2x2 patterns placed by position",
     "dither an image by two-colour mixes and three-colour 2x2 patterns", true},
    {"2a", "kestrel_ordered_dither_2a", "greedy_plan",
     "16 palette colours chosen greedily, sorted by luma",
     "dither an image by greedy lists of 16 palette colours", true},
    {"2b", "kestrel_ordered_dither_2b", "gamma_greedy_plan",
     "colours chosen greedily, mixed in linear light (gamma 2.2)",
     "dither an image by greedy lists of colours mixed in linear light", true},
    {"3a", "kestrel_ordered_dither_3a", "tally_split",
     "the nearest colour, split in linear light between similar lumas",
     "dither an image by splitting the nearest colour in linear light", true},
    {"tessel", "tessel_pattern_dither", "pattern_plan",
     "64 colours picked one by one, each correcting the error left",
     "dither an image by 64 colours picked one by one against the error", true},
};

inline constexpr int kStrategyRegistrySize = sizeof kStrategyRegistry / sizeof kStrategyRegistry[0];

// The row of the strategy with this program name or label (exact, case
// sensitive), or -1: what od_strategy_find and the folder tools answer.
inline int FindStrategyRow(const char* name_or_label) {
    if (!name_or_label) return -1;
    for (int i = 0; i < kStrategyRegistrySize; ++i)
        if (!std::strcmp(name_or_label, kStrategyRegistry[i].program) ||
            !std::strcmp(name_or_label, kStrategyRegistry[i].label))
            return i;
    return -1;
}
