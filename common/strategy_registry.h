// Every strategy, once: what the programs' help, the C interface, the folder
// tool, the benchmarks, the manual pages, Python and the page call it and
// say of it. The row's place is its number in the C interface.
//
// A plain table without the strategy records, so that a program links only
// its own strategy; the library pairs each row with its record, and CMake
// reads the rows to make each program's main (so keep one string per field,
// each row's strings in this order, and no quote inside a string).
#pragma once

struct StrategyInfo {
    const char* label;    // the short name: dither_folder 1a, strategy="1a"
    const char* program;  // the converter that runs it
    const char* source;   // its file and namespace, NAME.h with NAME::strategy
    const char* summary;  // what --help, Python and the page say its plan is
    const char* manual;   // the rest of its manual page's NAME line
};

inline constexpr StrategyInfo kStrategyRegistry[] = {
    {"1a", "kestrel_ordered_dither_1a", "mix_search",
     "every pair of palette colours at every ratio k/64, by RGB distance",
     "dither a PNG image by mixing every pair of palette colours at every ratio"},
    {"1ba", "kestrel_ordered_dither_1ba", "pair_penalty",
     "the search of 1a, with a penalty on pairs of far-apart colours",
     "dither a PNG image by mixing pairs of colours, far-apart pairs penalised"},
    {"1bb", "kestrel_ordered_dither_1bb", "weighted_pair_penalty",
     "each pair and ratio by luma-weighted distance, with a pair penalty",
     "dither a PNG image by mixing pairs of colours by luma-weighted distance"},
    {"1c", "kestrel_ordered_dither_1c", "analytic_ratio",
     "every pair at the one ratio found by projecting the colour onto it",
     "dither a PNG image by mixing each pair of colours at a projected ratio"},
    {"1d", "kestrel_ordered_dither_1d", "tile_patterns",
     "the pairs of 1c and three-colour 2x2 patterns placed by position",
     "dither a PNG image by two-colour mixes and three-colour 2x2 patterns"},
    {"2a", "kestrel_ordered_dither_2a", "greedy_plan",
     "16 palette colours chosen greedily, sorted by luma",
     "dither a PNG image by greedy lists of 16 palette colours"},
    {"2b", "kestrel_ordered_dither_2b", "gamma_greedy_plan",
     "colours chosen greedily, mixed in linear light (gamma 2.2)",
     "dither a PNG image by greedy lists of colours mixed in linear light"},
    {"3a", "kestrel_ordered_dither_3a", "tally_split",
     "the nearest colour, split in linear light between similar lumas",
     "dither a PNG image by splitting the nearest colour in linear light"},
    {"tessel", "tessel_pattern_dither", "pattern_plan",
     "64 colours picked one by one, each correcting the error left",
     "dither a PNG image by 64 colours picked one by one against the error"},
};

inline constexpr int kStrategyRegistrySize = sizeof kStrategyRegistry / sizeof kStrategyRegistry[0];
