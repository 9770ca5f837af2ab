// check_plans_all_colours PROGRAM [portable]: compares the program's sped-up
// plan with its straightforward reference at every one of the 16,777,216
// colours, with the widest kernel this CPU runs (or the portable one). Far
// too slow for the test suite; run by hand after changing a fast path.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gamma_greedy_plan.h"
#include "gamma_greedy_plan_reference.h"
#include "gamma_palette.h"
#include "greedy_plan.h"
#include "greedy_plan_reference.h"
#include "pattern_plan.h"
#include "pattern_plan_reference.h"
#include "tally_split.h"
#include "tally_split_reference.h"

namespace {

Kernel kernel = Kernel::kPortable;

bool Same2a(uint32_t c) {
    return greedy_plan::DeviseBestMixingPlan(c, kernel) == greedy_plan_reference::DeviseBestMixingPlan(c);
}
bool Same2b(uint32_t c) {
    return gamma_greedy_plan::DeviseBestMixingPlan(c, 16, kernel) ==
           gamma_greedy_plan_reference::DeviseBestMixingPlan(c, 16);
}
bool Same3a(uint32_t c) {
    return tally_split::DeviseBestMixingPlan(c, 16, kernel) ==
           tally_split_reference::DeviseBestMixingPlan(c, 16);
}
bool SameTessel(uint32_t c) {
    return pattern_plan::DeviseBestMixingPlan(c, kernel) == pattern_plan_reference::DeviseBestMixingPlan(c);
}
// Every attempt colour a pattern step can form.
bool SameNearest(uint32_t c) {
    return pattern_plan::NearestPaletteEntry(Red(c), Green(c), Blue(c), kernel) ==
           pattern_plan_reference::NearestPaletteEntry(Red(c), Green(c), Blue(c));
}

struct Check {
    const char* program;
    bool (*same)(uint32_t colour);
};

const Check checks[] = {
    {"kestrel_ordered_dither_2a", Same2a},
    {"kestrel_ordered_dither_2b", Same2b},
    {"kestrel_ordered_dither_3a", Same3a},
    {"tessel_pattern_dither", SameTessel},
    {"tessel_nearest_entry", SameNearest},
};

}  // namespace

int main(int argc, char** argv) {
    const Check* check = nullptr;
    for (const Check& c : checks)
        if (argc >= 2 && std::strcmp(argv[1], c.program) == 0) check = &c;
    const bool portable = argc == 3 && std::strcmp(argv[2], "portable") == 0;
    if (!check || (argc == 3 && !portable) || argc > 3) {
        std::fprintf(stderr, "Usage: %s PROGRAM [portable]\nprograms:", argv[0]);
        for (const Check& c : checks) std::fprintf(stderr, " %s", c.program);
        std::fprintf(stderr, "\n");
        return 2;
    }
    kernel = portable ? Kernel::kPortable : WidestKernel();
    // The gamma-linear programs' setup step also fills luma, which the
    // others read.
    for (unsigned i = 0; i < palettesize; ++i) SetupLinearPalette(i);

    const auto start = std::chrono::steady_clock::now();
    constexpr uint32_t colour_count = 1u << 24;
    uint64_t differing = 0;
    std::vector<uint32_t> first;
#pragma omp parallel for schedule(dynamic, 4096) reduction(+ : differing)
    for (uint32_t colour = 0; colour < colour_count; ++colour) {
        if (check->same(colour)) continue;
        ++differing;
#pragma omp critical
        first.push_back(colour);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const char* kernel_name = kernel == Kernel::kAvx512 ? "avx512" : "portable";
    if (differing == 0) {
        std::printf("%s (%s kernel): all %u colours give the reference plan (%.1f s)\n",
                    check->program, kernel_name, colour_count, seconds);
        return 0;
    }
    std::sort(first.begin(), first.end());
    std::printf("%s (%s kernel): %llu of %u colours differ from the reference (%.1f s), first:",
                check->program, kernel_name, static_cast<unsigned long long>(differing), colour_count,
                seconds);
    for (size_t n = 0; n < first.size() && n < 10; ++n) std::printf(" 0x%06X", first[n]);
    std::printf("\n");
    return 1;
}
