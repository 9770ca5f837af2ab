// check_all_colours PROGRAM [PALETTE]: compares the program's fast plan
// strategy with its straightforward reference at every one of the
// 16,777,216 colours, with the fixed palette or with PALETTE, a palette
// file or a comma-separated list of #RRGGBB colours as -p takes it.
// Too slow for the test suite; scripts/check_all_colours.sh runs it.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "palette_file.h"
#include "parallel_for.h"
#include "plan_pairs.h"

int main(int argc, char** argv) {
    // --every N checks every Nth colour alone: a smoke run of the check.
    uint32_t every = 1;
    if (argc >= 3 && std::strcmp(argv[1], "--every") == 0) {
        every = static_cast<uint32_t>(std::max(1L, std::strtol(argv[2], nullptr, 10)));
        argv += 2;
        argc -= 2;
    }
    const PlanPair* pair = argc == 2 || argc == 3 ? FindPlanPair(argv[1]) : nullptr;
    if (!pair) {
        std::fprintf(stderr, "Usage: %s [--every N] PROGRAM [PALETTE]\nregistered programs:", argv[0]);
        for (const PlanPair& p : PlanPairs()) std::fprintf(stderr, " %s", p.program);
        std::fprintf(stderr, "\n");
        return 2;
    }
    std::unique_ptr<Palette> custom;
    if (argc == 3) {
        std::string reason;
        custom = PaletteFromArgument(argv[2], &reason);
        if (!custom) {
            std::fprintf(stderr, "%s: %s\n", argv[0], reason.c_str());
            return 1;
        }
    }
    const Palette& palette = custom ? *custom : DefaultPalette();
    const auto start = std::chrono::steady_clock::now();
    constexpr uint32_t colour_count = 1u << 24;
    constexpr size_t shown = 10;
    std::vector<char> differs(colour_count);
    const uint32_t checked = (colour_count + every - 1) / every;
    ParallelFor(checked, 4096, [&](size_t n) {
        const uint32_t colour = static_cast<uint32_t>(n) * every;
        differs[colour] = !pair->same_plan(colour, palette);
    });
    uint64_t differing = 0;
    std::vector<uint32_t> first;  // the lowest differing colours
    for (uint32_t colour = 0; colour < colour_count; colour += every) {
        if (!differs[colour]) continue;
        ++differing;
        if (first.size() < shown) first.push_back(colour);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string with = custom ? " with " + std::to_string(palette.size()) + " colours" : "";
    if (differing == 0) {
        std::printf("%s%s: all %u colours%s give the reference plan (%.1f s)\n", pair->program, with.c_str(),
                    checked, every > 1 ? (" (every " + std::to_string(every) + "th)").c_str() : "", seconds);
        return 0;
    }
    std::printf("%s%s: %llu of %u colours differ from the reference (%.1f s); the first:\n",
                pair->program, with.c_str(), static_cast<unsigned long long>(differing),
                checked, seconds);
    for (size_t n = 0; n < first.size() && n < shown; ++n)
        std::printf("  0x%06X: %s\n", first[n], pair->describe(first[n], palette).c_str());
    return 1;
}
