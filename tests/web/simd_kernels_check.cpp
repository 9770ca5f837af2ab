// simd_kernels_check [--all [PALETTE]]: the WebAssembly SIMD kernels of 2a,
// 2b, 3a and tessel against their portable kernels, as the page's SIMD core
// compiles them, run under node. Every plan of a sample of colours (every
// 127th colour and the corners of the cube) with the fixed palette and each
// test palette must agree to the bit, and so must tessel's nearest entry;
// with --all, every one of the 16,777,216 colours with the fixed palette or
// the test palette named. Prints each kernel's seconds, and the
// first differing colours where there are any; exit status 1 then, and when
// this build does not run the SIMD kernels at all.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "colour_model.h"
#include "gamma_greedy_plan.h"
#include "greedy_plan.h"
#include "palette.h"
#include "pattern_plan.h"
#include "tally_split.h"
#include "test_palettes.h"
#include "wide_kernels.h"

namespace {

// One strategy's plan under a kernel, folded into a number that changes
// with any index or order; equal folds are then checked in full.
struct Search {
    const char* name;
    std::vector<uint32_t> (*plan)(uint32_t colour, const Palette& palette, Kernel kernel);
};

template <class List>
std::vector<uint32_t> AsVector(const List& list) {
    return std::vector<uint32_t>(list.begin(), list.end());
}

const Search searches[] = {
    {"kestrel_ordered_dither_2a",
     [](uint32_t c, const Palette& p, Kernel k) { return AsVector(greedy_plan::DeviseBestMixingPlan(c, p, k)); }},
    {"kestrel_ordered_dither_2b",
     [](uint32_t c, const Palette& p, Kernel k) {
         return AsVector(gamma_greedy_plan::DeviseBestMixingPlan(c, 16, p, k));
     }},
    {"kestrel_ordered_dither_3a",
     [](uint32_t c, const Palette& p, Kernel k) { return AsVector(tally_split::DeviseBestMixingPlan(c, 16, p, k)); }},
    {"tessel_pattern_dither",
     [](uint32_t c, const Palette& p, Kernel k) { return AsVector(pattern_plan::DeviseBestMixingPlan(c, p, k)); }},
    {"tessel_nearest_entry",
     [](uint32_t c, const Palette& p, Kernel k) {
         return std::vector<uint32_t>{pattern_plan::NearestPaletteEntry(Red(c), Green(c), Blue(c), p, k)};
     }},
};

std::string Describe(const std::vector<uint32_t>& plan) {
    std::string text = "{";
    for (uint32_t index : plan) text += (text.size() > 1 ? ", " : "") + std::to_string(index);
    return text + "}";
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
    const bool all = argc >= 2 && std::strcmp(argv[1], "--all") == 0;
    const std::string only = argc == 3 ? argv[2] : "fixed";
    if (argc > 3 || (argc >= 2 && !all)) {
        std::fprintf(stderr, "Usage: %s [--all [PALETTE]]\n", argv[0]);
        return 2;
    }
    if (WidestKernel() != Kernel::kSimd128) {
        std::printf("FAILED: this build runs the %s kernel, not the WebAssembly SIMD one\n",
                    KernelName(WidestKernel()));
        return 1;
    }
    std::vector<uint32_t> colours;
    if (all) {
        for (uint32_t c = 0; c < (1u << 24); ++c) colours.push_back(c);
    } else {
        for (uint32_t c : {0x000000u, 0xFFFFFFu, 0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFFFF00u, 0xFF00FFu, 0x00FFFFu})
            colours.push_back(c);
        for (uint32_t c = 0; c < (1u << 24); c += 127) colours.push_back(c);
    }
    std::vector<std::pair<const char*, const Palette*>> palettes = {{"fixed", &DefaultPalette()}};
    for (const auto& named : TestPalettes()) palettes.push_back(named);

    bool known = !all;
    for (const auto& named : palettes) known = known || only == named.first;
    if (!known) {
        std::fprintf(stderr, "%s: no test palette %s\n", argv[0], only.c_str());
        return 2;
    }
    int failures = 0;
    for (const Search& search : searches) {
        for (const auto& [palette_name, palette] : palettes) {
            // The full check takes one palette.
            if (all && only != palette_name) continue;
            double seconds[2] = {0, 0};
            uint64_t differing = 0;
            std::vector<uint32_t> first;
            // In blocks, so each kernel's time is its own and both see the
            // palette's tables already built.
            constexpr size_t block = 4096;
            std::vector<std::vector<uint32_t>> plans[2] = {std::vector<std::vector<uint32_t>>(block),
                                                           std::vector<std::vector<uint32_t>>(block)};
            for (size_t at = 0; at < colours.size(); at += block) {
                const size_t n = std::min(block, colours.size() - at);
                for (int form = 0; form < 2; ++form) {
                    const Kernel kernel = form ? Kernel::kSimd128 : Kernel::kPortable;
                    const auto start = std::chrono::steady_clock::now();
                    for (size_t i = 0; i < n; ++i) plans[form][i] = search.plan(colours[at + i], *palette, kernel);
                    seconds[form] += Seconds(start);
                }
                for (size_t i = 0; i < n; ++i) {
                    if (plans[0][i] == plans[1][i]) continue;
                    ++differing;
                    if (first.size() < 5) first.push_back(colours[at + i]);
                }
            }
            std::printf("%s, %s palette, %zu colours: portable %.2f s, simd128 %.2f s%s\n", search.name,
                        palette_name, colours.size(), seconds[0], seconds[1], differing ? "" : ", all the same");
            if (!differing) continue;
            ++failures;
            std::printf("FAILED: %llu colours differ; the first:\n", static_cast<unsigned long long>(differing));
            for (uint32_t c : first)
                std::printf("  0x%06X: portable %s, simd128 %s\n", c,
                            Describe(search.plan(c, *palette, Kernel::kPortable)).c_str(),
                            Describe(search.plan(c, *palette, Kernel::kSimd128)).c_str());
        }
    }
    return failures ? 1 : 0;
}
