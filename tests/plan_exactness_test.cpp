// Every sped-up plan, with each kernel, against the straightforward search it
// replaces, on a fixed sample of colours: the plans must be equal entry for
// entry.
#include <algorithm>
#include <iterator>
#include <random>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exactness_sample.h"
#include "gamma_greedy_plan.h"
#include "gamma_greedy_plan_reference.h"
#include "greedy_plan.h"
#include "greedy_plan_reference.h"
#include "pattern_plan.h"
#include "pattern_plan_reference.h"
#include "tally_split.h"
#include "tally_split_reference.h"

namespace {

// The colours of the list at which same(colour) fails, ascending. A
// reference search is slow and the colours are independent.
template <typename Same>
std::vector<uint32_t> Differing(const std::vector<uint32_t>& colours, Same same) {
    std::vector<char> differs(colours.size());
#pragma omp parallel for schedule(dynamic, 64)
    for (size_t n = 0; n < colours.size(); ++n) differs[n] = !same(colours[n]);
    std::vector<uint32_t> found;
    for (size_t n = 0; n < colours.size(); ++n)
        if (differs[n]) found.push_back(colours[n]);
    std::sort(found.begin(), found.end());
    return found;
}

std::string Show(const std::vector<uint32_t>& colours) {
    std::string text;
    for (size_t n = 0; n < colours.size() && n < 8; ++n) {
        char hex[12];
        std::snprintf(hex, sizeof hex, " %06X", colours[n]);
        text += hex;
    }
    return text;
}

// Both kernels where this CPU has the wide one.
std::vector<Kernel> Kernels() {
    std::vector<Kernel> kernels = {Kernel::kPortable};
    if (WidestKernel() != Kernel::kPortable) kernels.push_back(WidestKernel());
    return kernels;
}

// The fast plan with every kernel equals the reference plan.
template <typename Fast, typename Reference>
bool EveryKernelGives(Fast fast, Reference reference, uint32_t colour) {
    const auto expected = reference(colour);
    for (Kernel kernel : Kernels())
        if (!(fast(colour, kernel) == expected)) return false;
    return true;
}

const std::vector<uint32_t>& Sample() {
    static const std::vector<uint32_t> colours = ExactnessColours();
    return colours;
}

TEST(PlanExactness, GreedyPlan) {
    const auto differing = Differing(Sample(), [](uint32_t c) {
        return EveryKernelGives(
            [](uint32_t c, Kernel k) { return greedy_plan::DeviseBestMixingPlan(c, k); },
            greedy_plan_reference::DeviseBestMixingPlan, c);
    });
    EXPECT_TRUE(differing.empty()) << differing.size() << " differ:" << Show(differing);
}

TEST(PlanExactness, GammaGreedyPlan) {
    const auto differing = Differing(Sample(), [](uint32_t c) {
        return EveryKernelGives(
            [](uint32_t c, Kernel k) { return gamma_greedy_plan::DeviseBestMixingPlan(c, 16, k); },
            [](uint32_t c) { return gamma_greedy_plan_reference::DeviseBestMixingPlan(c, 16); }, c);
    });
    EXPECT_TRUE(differing.empty()) << differing.size() << " differ:" << Show(differing);
}

TEST(PlanExactness, TallySplit) {
    const auto differing = Differing(Sample(), [](uint32_t c) {
        return EveryKernelGives(
            [](uint32_t c, Kernel k) { return tally_split::DeviseBestMixingPlan(c, 16, k); },
            [](uint32_t c) { return tally_split_reference::DeviseBestMixingPlan(c, 16); }, c);
    });
    EXPECT_TRUE(differing.empty()) << differing.size() << " differ:" << Show(differing);
}

TEST(PlanExactness, PatternPlan) {
    const auto differing = Differing(Sample(), [](uint32_t c) {
        return EveryKernelGives(
            [](uint32_t c, Kernel k) { return pattern_plan::DeviseBestMixingPlan(c, k); },
            pattern_plan_reference::DeviseBestMixingPlan, c);
    });
    EXPECT_TRUE(differing.empty()) << differing.size() << " differ:" << Show(differing);
}

// The attempt colours a pattern step can form are all 8-bit colours.
TEST(PlanExactness, NearestPaletteEntry) {
    const auto differing = Differing(Sample(), [](uint32_t c) {
        return EveryKernelGives(
            [](uint32_t c, Kernel k) { return pattern_plan::NearestPaletteEntry(Red(c), Green(c), Blue(c), k); },
            [](uint32_t c) { return pattern_plan_reference::NearestPaletteEntry(Red(c), Green(c), Blue(c)); },
            c);
    });
    EXPECT_TRUE(differing.empty()) << differing.size() << " differ:" << Show(differing);
}

// Other plan lengths reach counts above 8, odd tallies of other sizes and
// single copies at other passes; the row loop passes 16 only.
TEST(PlanExactness, GammaLinearPlansAtOtherLengths) {
    std::vector<uint32_t> colours(std::begin(pal), std::end(pal));
    std::mt19937 generator(7);
    for (int n = 0; n < 1000; ++n) colours.push_back(generator() & 0xFFFFFF);
    for (uint64_t length : {1, 2, 3, 7, 9, 24, 40}) {
        SCOPED_TRACE(length);
        auto differing = Differing(colours, [length](uint32_t c) {
            return EveryKernelGives(
                [length](uint32_t c, Kernel k) { return gamma_greedy_plan::DeviseBestMixingPlan(c, length, k); },
                [length](uint32_t c) { return gamma_greedy_plan_reference::DeviseBestMixingPlan(c, length); },
                c);
        });
        EXPECT_TRUE(differing.empty()) << "greedy: " << differing.size() << Show(differing);
        differing = Differing(colours, [length](uint32_t c) {
            return EveryKernelGives(
                [length](uint32_t c, Kernel k) { return tally_split::DeviseBestMixingPlan(c, length, k); },
                [length](uint32_t c) { return tally_split_reference::DeviseBestMixingPlan(c, length); }, c);
        });
        EXPECT_TRUE(differing.empty()) << "tally: " << differing.size() << Show(differing);
    }
}

}  // namespace
