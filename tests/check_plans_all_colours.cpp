// check_plans_all_colours PROGRAM: compares the program's sped-up plan, with
// the portable kernel and with the widest this CPU runs, against its
// straightforward reference at every one of the 16,777,216 colours. Far too
// slow for the test suite; run by hand after changing a fast path.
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

const Kernel kernels[2] = {Kernel::kPortable, Kernel::kAvx512};

// Bit n set where kernels[n] gives another plan than the reference; the wide
// kernel counts only where the CPU has it.
template <typename Fast, typename Reference>
unsigned Differences(Fast fast, Reference reference, uint32_t colour) {
    const auto expected = reference(colour);
    unsigned differ = 0;
    for (unsigned n = 0; n < 2; ++n) {
        if (kernels[n] == Kernel::kAvx512 && WidestKernel() != Kernel::kAvx512) continue;
        if (!(fast(colour, kernels[n]) == expected)) differ |= 1u << n;
    }
    return differ;
}

unsigned Check2a(uint32_t c) {
    return Differences([](uint32_t c, Kernel k) { return greedy_plan::DeviseBestMixingPlan(c, k); },
                       greedy_plan_reference::DeviseBestMixingPlan, c);
}
unsigned Check2b(uint32_t c) {
    return Differences(
        [](uint32_t c, Kernel k) { return gamma_greedy_plan::DeviseBestMixingPlan(c, 16, k); },
        [](uint32_t c) { return gamma_greedy_plan_reference::DeviseBestMixingPlan(c, 16); }, c);
}
unsigned Check3a(uint32_t c) {
    return Differences([](uint32_t c, Kernel k) { return tally_split::DeviseBestMixingPlan(c, 16, k); },
                       [](uint32_t c) { return tally_split_reference::DeviseBestMixingPlan(c, 16); }, c);
}
unsigned CheckTessel(uint32_t c) {
    return Differences([](uint32_t c, Kernel k) { return pattern_plan::DeviseBestMixingPlan(c, k); },
                       pattern_plan_reference::DeviseBestMixingPlan, c);
}
// Every attempt colour a pattern step can form.
unsigned CheckNearest(uint32_t c) {
    return Differences(
        [](uint32_t c, Kernel k) { return pattern_plan::NearestPaletteEntry(Red(c), Green(c), Blue(c), k); },
        [](uint32_t c) { return pattern_plan_reference::NearestPaletteEntry(Red(c), Green(c), Blue(c)); },
        c);
}

struct Check {
    const char* program;
    unsigned (*differences)(uint32_t colour);
};

const Check checks[] = {
    {"kestrel_ordered_dither_2a", Check2a},
    {"kestrel_ordered_dither_2b", Check2b},
    {"kestrel_ordered_dither_3a", Check3a},
    {"tessel_pattern_dither", CheckTessel},
    {"tessel_nearest_entry", CheckNearest},
};

}  // namespace

int main(int argc, char** argv) {
    const Check* check = nullptr;
    for (const Check& c : checks)
        if (argc == 2 && std::strcmp(argv[1], c.program) == 0) check = &c;
    if (!check) {
        std::fprintf(stderr, "Usage: %s PROGRAM\nprograms:", argv[0]);
        for (const Check& c : checks) std::fprintf(stderr, " %s", c.program);
        std::fprintf(stderr, "\n");
        return 2;
    }
    // The gamma-linear programs' setup step also fills luma, which the
    // others read.
    for (unsigned i = 0; i < palettesize; ++i) SetupLinearPalette(i);

    const auto start = std::chrono::steady_clock::now();
    constexpr uint32_t colour_count = 1u << 24;
    uint64_t differing[2] = {0, 0};
    std::vector<uint32_t> first[2];
#pragma omp parallel for schedule(dynamic, 4096) reduction(+ : differing[:2])
    for (uint32_t colour = 0; colour < colour_count; ++colour) {
        const unsigned differ = check->differences(colour);
        for (unsigned n = 0; n < 2; ++n) {
            if (!(differ >> n & 1)) continue;
            ++differing[n];
#pragma omp critical
            first[n].push_back(colour);
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int status = 0;
    for (unsigned n = 0; n < 2; ++n) {
        const char* name = kernels[n] == Kernel::kAvx512 ? "avx512" : "portable";
        if (kernels[n] == Kernel::kAvx512 && WidestKernel() != Kernel::kAvx512) {
            std::printf("%s (%s kernel): not checked, this CPU lacks it\n", check->program, name);
            continue;
        }
        if (differing[n] == 0) {
            std::printf("%s (%s kernel): all %u colours give the reference plan (%.1f s)\n",
                        check->program, name, colour_count, seconds);
            continue;
        }
        status = 1;
        std::sort(first[n].begin(), first[n].end());
        std::printf("%s (%s kernel): %llu of %u colours differ from the reference, first:",
                    check->program, name, static_cast<unsigned long long>(differing[n]), colour_count);
        for (size_t i = 0; i < first[n].size() && i < 10; ++i) std::printf(" 0x%06X", first[n][i]);
        std::printf("\n");
    }
    return status;
}
